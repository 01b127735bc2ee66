// Translation through the real kivo binary against the fake voice service: a selection in another
// application, a double tap of Left Ctrl, the card, the clipboard, Esc, the length checks and the
// failure rows. Screenshots of what the user sees go to $KIVO_SHOTS_DIR.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startServices } from "../../fakes/services.js";
import { fakeTranslate } from "../../fakes/translate.js";
import { assertNoSecrets, recordSecrets } from "../secrets/secrets.js";
import { clipboard, doubleTapLeftCtrl, importSignedInSession, keys, screenshot, setClipboard, sleep,
         startKivo, TextField, visibleKivo, waitFor } from "./desktop.js";

const KEYS = process.env.KIVO_XTEST_KEYS;
const SHOTS = process.env.KIVO_SHOTS_DIR;

let services, secrets, kivo, field, compositor, work;

// What the program must copy: the fake translates word by word and keeps all white space, so the
// whole selection translated at once is what the tagged lines give back in the selection's layout.
const predicted = (selection) => fakeTranslate(selection.trim());

const realtimeSockets = () => services.voice.log.sockets.filter((s) => s.kind === "realtime");
const voiceRequests = () => services.voice.log.requests.filter((r) => r.path.startsWith("/v1/"));
// The user messages one realtime socket received.
const userMessages = (socket) => socket.frames
  .map((f) => { try { return JSON.parse(f.text); } catch { return null; } })
  .filter((m) => m?.type === "conversation.item.create" && m.item?.type === "message")
  .map((m) => m.item.content[0].text);
const sentTypes = (socket) => socket.sent.map((s) => { try { return JSON.parse(s).type; } catch { return null; } });

const hudSize = () => {
  const v = visibleKivo();
  return v.length === 1 ? `${v[0].width}x${v[0].height}` : v.length ? "several" : "hidden";
};

// The program's own Ctrl+C keeps the gesture recogniser deaf for 400 ms from the double tap on;
// a user's Esc comes later than that.
let lastTap = 0;
function doubleTap() {
  doubleTapLeftCtrl(KEYS);
  lastTap = Date.now();
}
async function pressEsc() {
  await sleep(Math.max(0, lastTap + 700 - Date.now()));
  keys(KEYS, "down:Escape", "sleep:20", "up:Escape");
}

async function select(text) {
  assert.equal(await field.set(text), "ok");
  assert.equal(await field.selectAll(), "ok");
}

// Our own Ctrl+C hides the keys from the gesture recogniser for 400 ms; and an error row hides
// itself after 3.5 s. Each case starts after both.
async function quiet() {
  await waitFor("the HUD to hide", () => hudSize() === "hidden", 10000);
  await sleep(500);
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "kivo-translate-system-"));
  services = await startServices({ dir: join(work, "fakes") });
  secrets = recordSecrets(services);
  importSignedInSession(services);
  // Transparent windows need a compositor to be drawn in screenshots.
  compositor = spawn("xcompmgr", [], { stdio: "ignore" });
  field = new TextField(process.env.KIVO_TEXT_FIELD);
  await field.ready();
  // The settings page reports the voice service's status once it reads "signed out", through the
  // clipboard (the page's copy_text command), where this test can read it.
  const debugScript = join(work, "report.js");
  writeFileSync(debugScript, `addEventListener("load", () => {
    const status = document.getElementById("grok-status");
    new MutationObserver(() => {
      if (status.classList.contains("out"))
        window.kivo.invoke("copy_text", { text: "grok: " + status.textContent });
    }).observe(status, { attributes: true, childList: true });
  });`);
  kivo = startKivo({ program: process.env.KIVO_BINARY, caFile: services.caFile,
                     endpointsFile: services.endpointsFile, debugScript,
                     logFile: join(work, "kivo.log") });
  // Signed in to both from the imported session: the settings window stays hidden.
  await kivo.logged("kivo: grok sign-in: In");
  await kivo.logged("page hud loaded");
  await kivo.logged("page main loaded");
  await sleep(1000);
  assert.equal(hudSize(), "hidden", "a window is visible after start-up");
});

after(async () => {
  await kivo?.stop();
  field?.stop();
  compositor?.kill();
  await services?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("translate with a double tap of Left Ctrl", () => {
  test("the card grows, then the translation is on the clipboard", async () => {
    services.voice.control({ settings: { realtime: { pieceIntervalMs: 40, maxPiece: 4 } } });
    const selection = "Hello world, this is a test.\nPlease read the first line now.";
    await select(selection);
    doubleTap();
    await waitFor("the card", () => hudSize() === "560x300", 5000);
    screenshot(SHOTS, "1-card-start");
    await waitFor("the model to stream", () => {
      const s = realtimeSockets()[0];
      return s && sentTypes(s).filter((t) => t === "response.function_call_arguments.delta").length > 25;
    });
    screenshot(SHOTS, "2-card-middle");
    const expected = predicted(selection);
    await waitFor("the translation on the clipboard", () => clipboard() === expected, 30000);
    await sleep(300);
    screenshot(SHOTS, "3-card-copied");
    assert.equal(hudSize(), "560x300");
    const sockets = realtimeSockets();
    assert.equal(sockets.length, 1);
    assert.deepEqual(userMessages(sockets[0]),
                     ["[#0] Hello world, this is a test.\n[#1] Please read the first line now."]);
    await pressEsc();
    await quiet();
  });

  test("a multi-line selection keeps its lines, indentation and blank lines", async () => {
    services.voice.control({ settings: { realtime: { pieceIntervalMs: 0, maxPiece: 6 } } });
    const selection = "Good morning\n\n    the quick brown fox\n\n\nThank you  \nyes";
    await select(selection);
    doubleTap();
    const expected = predicted(selection);
    assert.match(expected, /^Tốt buổi sáng\n\n    cái nhanh nâu cáo\n\n\nCảm ơn bạn  \nvâng$/);
    await waitFor("the translation on the clipboard", () => clipboard() === expected, 30000);
    await pressEsc();
    await quiet();
  });

  test("Esc in the middle hides the card, closes the session at once and sends no later batch", async () => {
    services.voice.control({ settings: { realtime: { pieceIntervalMs: 80, maxPiece: 3 } } });
    setClipboard("earlier ✓");
    await waitFor("the earlier clipboard", () => clipboard() === "earlier ✓", 5000);
    const before = realtimeSockets().length;
    // Two lines of about 1,000 characters: two batches, each answered for half a minute.
    const line = "Please type this sentence into the text field for me now. ".repeat(17).trim();
    await select(line + "\n" + line);
    doubleTap();
    const socket = await waitFor("the model to stream", () => {
      const s = realtimeSockets()[before];
      return s && sentTypes(s).includes("response.function_call_arguments.delta") && s;
    });
    await waitFor("the card", () => hudSize() === "560x300", 5000);
    await sleep(Math.max(0, lastTap + 700 - Date.now()));
    assert.ok(!sentTypes(socket).includes("response.done"), "the answer was complete before Esc");
    assert.equal(userMessages(socket).length, 1);
    screenshot(SHOTS, "4-before-esc");
    await sleep(Math.max(0, lastTap + 700 - Date.now()));
    const pressed = Date.now();
    keys(KEYS, "down:Escape", "sleep:20", "up:Escape");
    // The program gives the session up at once: the service stops answering for nobody. The
    // fake notes the close frame when this process's event loop gets to it, so nothing that
    // blocks the loop (the window and screenshot tools) runs before it has.
    await waitFor("the session to close", () => socket.closing, 2000);
    const closedAfter = socket.closing - pressed;
    await waitFor("the card to hide", () => hudSize() === "hidden", 2000);
    const hiddenAfter = Date.now() - pressed;
    assert.ok(hiddenAfter < 1000, `hidden after ${hiddenAfter} ms`);
    screenshot(SHOTS, "5-after-esc");
    assert.ok(closedAfter <= 100, `the session closed ${closedAfter} ms after Esc`);
    await sleep(1500);
    assert.ok(!sentTypes(socket).includes("response.done"), "the answer ran to its end");
    assert.equal(userMessages(socket).length, 1, "a later batch was sent");
    assert.equal(realtimeSockets().length, before + 1, "another session was opened");
    assert.equal(hudSize(), "hidden");
    assert.equal(clipboard(), "earlier ✓");
  });

  test("a card right after Esc shows nothing of the cancelled card, in any frame", async () => {
    // The card of a 1280x800 screen: 560x300, its bottom 110 px above the screen's.
    const card = { x: 360, y: 390, w: 560, h: 300 };
    // Light pixels (the text colour) in the card below its second line of text.
    const lowerLight = () => {
      const r = spawnSync("import", ["-window", "root", "-crop", `${card.w}x${card.h}+${card.x}+${card.y}`,
                                     "-depth", "8", "rgb:-"], { maxBuffer: 1 << 24 });
      assert.equal(r.status, 0, "import failed");
      let light = 0;
      for (let y = 90; y < card.h - 12; y++)
        for (let x = 16; x < card.w - 16; x++) {
          const i = 3 * (y * card.w + x);
          if (Math.min(r.stdout[i], r.stdout[i + 1], r.stdout[i + 2]) > 200) light += 1;
        }
      return light;
    };
    services.voice.control({ settings: { realtime: { pieceIntervalMs: 30, maxPiece: 6 } } });
    const before = realtimeSockets().length;
    const lines = Array.from({ length: 9 }, (_, i) => `Please read the first line now, line ${i + 1}.`);
    await select(lines.join("\n"));
    doubleTap();
    await waitFor("the card's lower lines", () => hudSize() === "560x300" && lowerLight() > 300, 20000);
    screenshot(SHOTS, "11-card-before-esc");
    // The next selection is one short line: its card never reaches the lower lines.
    await select("Hello world");
    await pressEsc();
    await sleep(120);
    doubleTap();
    const seen = [];
    for (const end = Date.now() + 900; Date.now() < end;) {
      if (hudSize() === "560x300") seen.push(lowerLight());
    }
    screenshot(SHOTS, "12-card-after-esc");
    assert.ok(seen.length > 0, "the new card never showed");
    assert.deepEqual(seen.filter((n) => n > 0), [], `light pixels of the cancelled card: ${seen}`);
    await waitFor("the new translation on the clipboard", () => clipboard() === predicted("Hello world"), 30000);
    await waitFor("the cancelled session to close", () => realtimeSockets()[before]?.close, 30000);
    await pressEsc();
    await quiet();
  });

  test("nothing selected: the error row, and the service hears nothing", async () => {
    const requests = voiceRequests().length;
    const sockets = realtimeSockets().length;
    assert.equal(await field.set("some text, none of it selected"), "ok");
    doubleTap();
    await waitFor("the error row", () => hudSize() === "440x96", 5000);
    await sleep(200);
    screenshot(SHOTS, "6-nothing-selected");
    await sleep(1000);
    assert.equal(voiceRequests().length, requests);
    assert.equal(realtimeSockets().length, sockets);
    await quiet();
  });

  test("15,001 characters are too long; 15,000 are translated in batches over one session", async () => {
    const unit = "Chào bạn, the quick brown fox jumps over the lazy dog. ";  // 55 code points
    const line = (n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n).trim().padEnd(n, "x");
    // Lines of 99 code points and their line feeds: 150 of them make 15,000.
    const lines = Array.from({ length: 150 }, () => line(99));
    const text = lines.join("\n");
    assert.equal([...text].length, 15000 - 1);
    const exact = text + "x";
    const requests = voiceRequests().length;

    await select(exact + "x");
    doubleTap();
    await waitFor("the error row", () => hudSize() === "440x96", 10000);
    await sleep(200);
    screenshot(SHOTS, "7-too-long");
    await sleep(500);
    assert.equal(voiceRequests().length, requests);
    await quiet();

    services.voice.control({ settings: { realtime: { pieceIntervalMs: 0, maxPiece: 64 } } });
    const sockets = realtimeSockets().length;
    await select(exact);
    doubleTap();
    const expected = predicted(exact);
    await waitFor("the long translation on the clipboard", () => clipboard() === expected, 120000);
    screenshot(SHOTS, "8-long-copied");
    const used = realtimeSockets().slice(sockets);
    assert.equal(used.length, 1);
    assert.ok(userMessages(used[0]).length > 5, `${userMessages(used[0]).length} messages`);
    await pressEsc();
    await quiet();
  });

  test("a rate-limited client secret shows its row and copies nothing", async () => {
    setClipboard("before the limit");
    await waitFor("the clipboard", () => clipboard() === "before the limit", 5000);
    services.voice.control({ rule: { path: "/v1/realtime/client_secrets", status: 429,
                                     headers: { "content-type": "application/json" },
                                     body: "{\"error\":\"rate limited\"}", times: 1 } });
    const sockets = realtimeSockets().length;
    await select("Hello world");
    doubleTap();
    await waitFor("the error row", () => hudSize() === "440x96", 10000);
    await sleep(200);
    screenshot(SHOTS, "9-rate-limited");
    assert.equal(realtimeSockets().length, sockets);
    assert.equal(clipboard(), "before the limit");
    await quiet();
  });

  test("a signed-out answer makes the settings page show the service signed out", async () => {
    services.voice.control({ revokeTokens: true, settings: { tokenMode: "401" } });
    await select("Hello world");
    doubleTap();
    await waitFor("the error row", () => hudSize() === "440x96", 10000);
    await sleep(200);
    screenshot(SHOTS, "10-signed-out");
    await waitFor("the settings page's report", () => clipboard() === "grok: Chưa đăng nhập", 10000);
    assert.ok(kivo.log().includes("command copy_text from main answered"));
  });

  test("no secret of the services reached the program's standard error or debug.log", async () => {
    await kivo.stop();
    assertNoSecrets(secrets(), [join(work, "kivo.log"),
                                join(process.env.XDG_CONFIG_HOME, "kivo", "debug.log")]);
  });
});
