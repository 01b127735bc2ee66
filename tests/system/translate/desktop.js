// The desktop around the program in a system test: the real kivo binary (with the test CA bound
// over the system bundle in a private mount namespace), the GTK text field of the insertion tests
// as the application with the focus, XTest keys, the clipboard as xclip sees it, the visible Kivo
// windows and screenshots. Runs inside x_session.sh (DISPLAY, HOME and D-Bus are set).
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it returns something truthy (at most `ms`); that value.
export async function waitFor(what, check, ms = 20000) {
  for (const end = Date.now() + ms; ; ) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const hex = (s) => Buffer.from(s, "utf8").toString("hex");

// The text field program: one command line in, one answer line out.
export class TextField {
  constructor(program) {
    this.child = spawn(program, [], { stdio: ["pipe", "pipe", "ignore"] });
    this.lines = [];
    this.waiters = [];
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const w = this.waiters.shift();
      if (w) w(line);
      else this.lines.push(line);
    });
  }
  next() {
    return new Promise((resolve) => {
      if (this.lines.length) resolve(this.lines.shift());
      else this.waiters.push(resolve);
    });
  }
  async ready() {
    const line = await Promise.race([this.next(), sleep(20000).then(() => "timeout")]);
    if (line !== "ready") throw new Error(`text field: ${line}`);
  }
  async ask(command) {
    this.child.stdin.write(command + "\n");
    return this.next();
  }
  async set(text) {
    return this.ask("set " + hex(text));
  }
  async selectAll() {
    return this.ask("select_all");
  }
  stop() {
    this.child.kill();
  }
}

// Signs both services in and hands their cookies to the program's session import, so that it
// starts signed in (and keeps the settings window hidden).
export function importSignedInSession(services) {
  const speech = services.speech.control({ signIn: true }).cookies;
  const voice = services.voice.control({ signIn: true }).cookies;
  const file = join(process.env.XDG_CONFIG_HOME, "kivo", "import-session.json");
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify([
    ...speech.map((c) => ({ name: c.name, value: c.value, domain: "speech.localhost",
                            http_only: c.httpOnly, secure: true })),
    ...voice.map((c) => ({ name: c.name, value: c.value,
                           domain: c.domain ? "." + c.domain : "console.voice.localhost",
                           http_only: c.httpOnly, secure: true })),
  ]));
}

// The program, its debug lines in a file of ours.
export function startKivo({ program, caFile, endpointsFile, debugScript, logFile, env: extra }) {
  const inner = `mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec "$2" 2>>"$3"`;
  const env = { ...process.env, ...extra, KIVO_ENDPOINTS: endpointsFile, KIVO_DEBUG: "" };
  if (debugScript) env.KIVO_DEBUG_SCRIPT = debugScript;
  const child = spawn("unshare", ["-m", "--propagation", "private", "sh", "-c", inner, "sh",
                                  caFile, program, logFile], { env, stdio: "ignore" });
  const log = () => {
    try {
      return readFileSync(logFile, "utf8");
    } catch {
      return "";
    }
  };
  return {
    child,
    log,
    logged: (text, ms = 60000) => waitFor(`"${text}" in the log\n${log()}`, () => log().includes(text), ms),
    stop: () => new Promise((resolve) => {
      // Ended already (with a code, or by a signal: then exitCode stays null).
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.on("exit", resolve);
      child.kill("SIGTERM");
    }),
  };
}

function run(program, args, options = {}) {
  return spawnSync(program, args, { encoding: "utf8", timeout: 10000, ...options });
}

// XTest steps for kivo_xtest_keys ("down:Control_L", "sleep:30", ...).
export function keys(program, ...steps) {
  const r = run(program, [process.env.DISPLAY, ...steps]);
  if (r.status !== 0) throw new Error(`keys ${steps.join(" ")}: ${r.stderr}`);
}

export function doubleTapLeftCtrl(program) {
  keys(program, "down:Control_L", "sleep:30", "up:Control_L", "sleep:60", "down:Control_L",
       "sleep:30", "up:Control_L");
}

// The CLIPBOARD as another client reads it; null when it holds no text.
export function clipboard() {
  const r = run("xclip", ["-o", "-selection", "clipboard"]);
  return r.status === 0 ? r.stdout : null;
}

// Another application puts `text` on the clipboard (xclip serves it until someone else owns it).
export function setClipboard(text) {
  run("xclip", ["-i", "-selection", "clipboard"], { input: text, stdio: ["pipe", "ignore", "ignore"] });
}

// The visible windows titled Kivo (the HUD, while the settings window stays hidden) and their sizes.
export function visibleKivo() {
  const r = run("xdotool", ["search", "--onlyvisible", "--name", "^Kivo$"]);
  const ids = (r.stdout || "").split("\n").filter(Boolean);
  return ids.map((id) => {
    const g = run("xdotool", ["getwindowgeometry", "--shell", id]).stdout || "";
    const v = (k) => Number(g.match(new RegExp(`^${k}=(-?\\d+)`, "m"))?.[1]);
    return { id, width: v("WIDTH"), height: v("HEIGHT"), x: v("X"), y: v("Y") };
  });
}

export function screenshot(dir, name) {
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  run("import", ["-window", "root", join(dir, name + ".png")]);
}
