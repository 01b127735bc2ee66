// Sign-in, sign-out and session import through the real kivo binary (run inside x_session.sh:
// Xvfb, D-Bus, temporary HOME), against the fake services. A person's steps: start signed out and
// see the settings window say so; press "Đăng nhập" for each service and fill the service's own
// form (the voice service's through a third-party pop-up); watch each window close by itself and
// the page say "Đã đăng nhập"; press "Đăng xuất cả hai"; then start again with an
// import-session.json and stay signed in without the settings window. The settings page reports
// what it shows through the clipboard (report_state.js); screenshots go to $KIVO_SHOTS_DIR. After
// each run, none of the fakes' secrets may be in the program's standard error or debug.log.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startServices } from "../../fakes/services.js";
import { assertNoSecrets, recordSecrets } from "../secrets/secrets.js";

const here = dirname(fileURLToPath(import.meta.url));
const BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
const OUT = "Chưa đăng nhập";
const IN = "Đã đăng nhập";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let services, secrets;
// The data folder exists from the start, so that the first run writes debug.log too.
const debugLog = join(process.env.XDG_CONFIG_HOME, "kivo", "debug.log");
before(async () => {
  services = await startServices();
  secrets = recordSecrets(services);
  mkdirSync(dirname(debugLog), { recursive: true });
});
after(async () => services?.close());

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 5000 });
  } catch {
    return "";
  }
}
async function until(what, pred, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const v = await pred();
    if (v) return v;
  }
  throw new Error("timed out waiting for " + what);
}
function shot(name) {
  const dir = process.env.KIVO_SHOTS_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  run("import", ["-window", "root", join(dir, `accounts-${name}.png`)]);
}
// Visible top-level windows whose title matches `pattern`.
const windows = (pattern) => run("xdotool", ["search", "--onlyvisible", "--name", pattern]).split("\n").filter(Boolean);
function geometry(id) {
  const g = Object.fromEntries(run("xdotool", ["getwindowgeometry", "--shell", id]).trim().split("\n")
    .map((l) => l.split("=")).filter((p) => p.length === 2).map(([k, v]) => [k, Number(v)]));
  return g;
}
// Keys typed into a window, as a person at the keyboard would (no window manager: focus it first).
function type(id, ...keys) {
  run("xdotool", ["windowfocus", "--sync", id]);
  run("xdotool", ["key", "--delay", "80", ...keys]);
}

// Starts kivo in a private mount namespace where the test CA is the system bundle. Each start
// gets its own data and cache folders (a fresh browser profile); the config folder is shared.
function startKivo(name) {
  const dir = mkdtempSync(join(tmpdir(), `kivo-accounts-${name}-`));
  const log = join(dir, "stderr.log");
  const env = {
    ...process.env,
    KIVO_ENDPOINTS: services.endpointsFile,
    KIVO_DEBUG: "",
    KIVO_DEBUG_SCRIPT: join(here, "report_state.js"),
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CACHE_HOME: join(dir, "cache"),
  };
  const fd = openSync(log, "a");
  const child = spawn("unshare", ["-m", "--propagation", "private", "sh", "-c",
    `mount --bind "$1" ${BUNDLE} && exec "$2"`, "sh", services.caFile, process.env.KIVO_BINARY],
    { env, stdio: ["ignore", "ignore", fd] });
  const exited = new Promise((r) => child.on("exit", (code, signal) => r(code ?? signal)));
  const text = () => { try { return readFileSync(log, "utf8"); } catch { return ""; } };
  return {
    text,
    count: (s) => text().split("\n").filter((l) => l.includes(s)).length,
    logged: (s, ms) => until(`"${s}" in the log:\n${text()}`, () => text().includes(s), ms),
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
    // Once it has ended: throws, naming each one, when a secret is in what it logged.
    checkSecrets: () => assertNoSecrets(secrets(), [log, debugLog]),
  };
}

// What the settings page shows, as it last reported it.
function pageReport() {
  try {
    return JSON.parse(run("xclip", ["-o", "-selection", "clipboard"]));
  } catch {
    return null;
  }
}
const pageShows = (claude, grok, ms) =>
  until(`the page to show ${claude} / ${grok} (it shows ${JSON.stringify(pageReport())})`, () => {
    const r = pageReport();
    return r && r.claude === claude && r.grok === grok && r;
  }, ms);
function settingsWindow() {
  const ids = windows("^Kivo$").filter((id) => geometry(id).WIDTH >= 400);
  return ids[0];
}
function press(button) {
  const r = pageReport();
  const main = settingsWindow();
  assert.ok(main, "the settings window is not visible");
  assert.ok(r?.buttons?.[button], `no ${button} button on the page: ${JSON.stringify(r)}`);
  const g = geometry(main);
  run("xdotool", ["mousemove", "--sync", String(g.X + r.buttons[button][0]), String(g.Y + r.buttons[button][1]), "click", "1"]);
}

test("sign in to both services, sign out, then start signed in from an imported session", async () => {
  services.voice.control({ settings: { signInPage: "popup" } });
  const speech = services.endpoints.speech_origin;
  const consoleOrigin = services.endpoints.voice_console_origin;

  // --- First start: signed out everywhere.
  let kivo = startKivo("first");
  try {
    await kivo.logged("kivo: claude account check: 401 challenged=false", 60000);
    await kivo.logged("kivo: voice.localhost token: 401 challenged=false");
    await kivo.logged("kivo: grok sign-in: Out");
    await until("the settings window", () => settingsWindow(), 20000);
    await pageShows(OUT, OUT);
    shot("1-signed-out");

    // The speech service: its own form in the sign-in window.
    press("claude");
    // The sign-in windows name the host they show; the fakes' HTTPS is trusted, so no warning.
    const claudeWin = await until("the Claude sign-in window",
                                  () => windows(" Claude — speech\\.localhost:[0-9]+$")[0]);
    await until("the sign-in form", () => services.speech.log.requests.some((r) => r.method === "GET" && r.path === "/login"));
    await sleep(500);
    shot("2-claude-sign-in");
    type(claudeWin, "Tab", "Return");
    await until("the form to be posted", () => services.speech.log.requests.some((r) => r.method === "POST" && r.path === "/login"));
    const signedIn = Date.now();
    await until("the Claude window to close by itself", () => windows(" Claude — ").length === 0, 10000);
    const closedAfter = Date.now() - signedIn;
    assert.ok(closedAfter < 4000, `the window closed ${closedAfter} ms after the sign-in`);
    await pageShows(IN, OUT);
    shot("3-claude-signed-in");

    // The voice service: third-party sign-in in a pop-up of the sign-in window.
    press("grok");
    const grokWin = await until("the Grok sign-in window",
                                () => windows("Grok \\(voice\\.localhost\\) — accounts\\.voice\\.localhost:[0-9]+$")[0]);
    await until("the accounts page", () => services.voice.log.requests.some((r) => r.path === "/sign-in" && r.method === "GET"));
    await sleep(500);
    type(grokWin, "Tab", "Return");
    const popup = await until("the provider's pop-up",
                              () => windows("^Provider sign-in — provider\\.localhost:[0-9]+$")[0]);
    await sleep(500);
    shot("4-grok-pop-up");
    type(popup, "Tab", "Return");
    await until("the pop-up to finish", () => services.voice.log.requests.some((r) => r.path === "/sign-in/popup-done"));
    const popupDone = Date.now();
    await until("the pop-up to close itself", () => windows("^Provider sign-in — ").length === 0, 10000);
    await until("the Grok window to close by itself", () => windows("Grok \\(voice\\.localhost\\) — ").length === 0, 10000);
    const grokClosed = Date.now() - popupDone;
    assert.ok(grokClosed < 5000, `the window closed ${grokClosed} ms after the sign-in`);
    await pageShows(IN, IN);
    await kivo.logged("kivo: grok sign-in: In");
    shot("5-both-signed-in");

    // The sign-in pages saw the engine's own user agent, without the program's name.
    for (const r of [...services.speech.log.requests.filter((q) => q.path === "/login"),
                     ...services.voice.log.requests.filter((q) => q.path === "/sign-in" || q.path === "/authorize")]) {
      assert.match(r.headers["user-agent"], /AppleWebKit/);
      assert.doesNotMatch(r.headers["user-agent"], /kivo/i);
    }

    // Sign out of both: the page says so and both bridge pages load again.
    const starts = [speech, consoleOrigin].map((o) => kivo.count(`kivo: bridge page Started ${o}/robots.txt`));
    const readies = ["Claude", "Xai"].map((k) => kivo.count(`kivo: bridge ${k} ready`));
    press("logout");
    await pageShows(OUT, OUT);
    await kivo.logged("kivo: command logout from main answered");
    await until("both bridge pages to load again", () =>
      [speech, consoleOrigin].every((o, i) => kivo.count(`kivo: bridge page Started ${o}/robots.txt`) > starts[i]) &&
      ["Claude", "Xai"].every((k, i) => kivo.count(`kivo: bridge ${k} ready`) > readies[i]));
    shot("6-signed-out");
    await kivo.stop();
    kivo.checkSecrets();
  } catch (e) {
    console.log("--- kivo log\n" + kivo.text());
    throw e;
  } finally {
    await kivo.stop();
  }

  // --- Second start with an imported session: signed in, settings window hidden, file gone.
  const speechCookies = services.speech.control({ signIn: true }).cookies;
  const voiceCookies = services.voice.control({ signIn: true }).cookies;
  const importFile = join(process.env.XDG_CONFIG_HOME, "kivo", "import-session.json");
  mkdirSync(dirname(importFile), { recursive: true });
  writeFileSync(importFile, JSON.stringify([
    ...speechCookies.map((c) => ({ name: c.name, value: c.value, domain: c.domain ? "." + c.domain : "speech.localhost",
                                   http_only: c.httpOnly, secure: true, expires: Math.floor(Date.now() / 1000) + 3600 })),
    ...voiceCookies.map((c) => ({ name: c.name, value: c.value, domain: "." + c.domain, path: "/",
                                  http_only: c.httpOnly, secure: true, expires: null })),
    { name: "cf_clearance", value: "x", domain: ".voice.localhost" },
    { name: "__cf_bm", value: "x", domain: "speech.localhost" },
  ]));
  const expected = speechCookies.length + voiceCookies.length;
  kivo = startKivo("import");
  try {
    await kivo.logged(`kivo: session import: ${expected} cookies`, 60000);
    assert.equal(existsSync(importFile), false);
    await kivo.logged("kivo: claude account check: 200 challenged=false");
    await kivo.logged("kivo: grok sign-in: In");
    await pageShows(IN, IN);
    await sleep(1500);
    assert.equal(settingsWindow(), undefined, "the settings window opened although both are signed in");
    shot("7-imported");
    await kivo.stop();
    kivo.checkSecrets();
  } catch (e) {
    console.log("--- kivo log\n" + kivo.text());
    throw e;
  } finally {
    await kivo.stop();
  }
});
