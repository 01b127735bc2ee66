// Runs inside a private desktop session (bench/translate_program.sh): the real kivo, a GTK text
// field holding the selection, XTest keys, and the fake voice service in this process. The HUD page
// gets a script that notes when the card's text changes (at the next animation frame, so drawn
// rather than merely set) and copies its notes to the clipboard when the HUD hides; the fake's
// socket sends are timed on the same wall clock. Prints one line per figure. KIVO_BENCH_QUICK:
// each figure from one run, only to check that the benchmark works.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { startServices } from "../tests/fakes/services.js";
import { fakeTranslate } from "../tests/fakes/translate.js";
import { clipboard, doubleTapLeftCtrl, importSignedInSession, keys, sleep, startKivo, TextField,
         visibleKivo, waitFor } from "../tests/system/translate/desktop.js";

const KEYS = process.env.KIVO_XTEST_KEYS;
const QUICK = Boolean(process.env.KIVO_BENCH_QUICK);
const now = () => performance.timeOrigin + performance.now();

const HUD_SCRIPT = `addEventListener("DOMContentLoaded", () => {
  const hud = document.getElementById("hud");
  const text = document.getElementById("text");
  let marks = [];
  new MutationObserver(() => {
    const length = text.textContent.length;
    if (hud.classList.contains("card") && length > 0) {
      requestAnimationFrame(() => marks.push([performance.timeOrigin + performance.now(), length]));
    } else if (hud.classList.contains("hidden") && marks.length) {
      window.kivo.invoke("copy_text", { text: JSON.stringify(marks) });
      marks = [];
    }
  }).observe(text, { childList: true, characterData: true, subtree: true });
});`;

const percentile = (values, p) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))];
};
const median = (values) => percentile(values, 50);
const fmt = (ms) => ms.toFixed(1);

let services, kivo, field, work;
let lastTap = 0;

async function translate(selection) {
  await field.set(selection);
  await field.selectAll();
  await sleep(300);
  // The gesture is complete with the second release, which the key sender has sent on return.
  doubleTapLeftCtrl(KEYS);
  lastTap = Date.now();
  return now();
}

// Esc once the program's own Ctrl+C no longer hides keys; the HUD page then hands over its notes.
async function closeAndCollectMarks() {
  await sleep(Math.max(0, lastTap + 700 - Date.now()));
  keys(KEYS, "down:Escape", "sleep:20", "up:Escape");
  const text = await waitFor("the card's notes", () => {
    const c = clipboard();
    return c && c.startsWith("[[") && c;
  }, 10000);
  await waitFor("the HUD to hide", () => visibleKivo().length === 0, 5000);
  return JSON.parse(text);
}

// Times every frame the fake sends on realtime sockets opened from now on.
function timeSends() {
  const sends = [];
  const sockets = services.voice.log.sockets;
  const push = sockets.push;
  sockets.push = function (record) {
    const recordSend = record.sent.push;
    record.sent.push = function (frame) {
      sends.push([now(), frame]);
      return recordSend.call(this, frame);
    };
    return push.call(this, record);
  };
  return sends;
}

// What the card holds after a part of the call's arguments: the text after the tag, trimmed, or
// the untagged start. The reply has no JSON escapes, so the arguments are the text as it is.
function cardLength(argumentsSoFar) {
  let partial = argumentsSoFar.slice('{"text":"'.length);
  if (partial.endsWith('"}')) partial = partial.slice(0, -2);
  const tag = "[#0]";
  return (partial.startsWith(tag) ? partial.slice(tag.length) : partial).trim().length;
}

async function main() {
  work = mkdtempSync(join(tmpdir(), "kivo-translate-bench-"));
  services = await startServices({ dir: join(work, "fakes") });
  importSignedInSession(services);
  field = new TextField(process.env.KIVO_TEXT_FIELD);
  await field.ready();
  const hudScript = join(work, "hud.js");
  writeFileSync(hudScript, HUD_SCRIPT);
  kivo = startKivo({ program: process.env.KIVO_BINARY, caFile: services.caFile,
                     endpointsFile: services.endpointsFile, logFile: join(work, "kivo.log"),
                     env: { KIVO_DEBUG_HUD_SCRIPT: hudScript } });
  await kivo.logged("kivo: grok sign-in: In");
  await kivo.logged("page hud loaded");

  // First text: an instant fake; the first run also fetches the access token, so it is left out.
  services.voice.control({ settings: { realtime: { pieceIntervalMs: 0, maxPiece: 6 } } });
  const firsts = [];
  for (let run = 0; run < (QUICK ? 2 : 6); run++) {
    const selection = "Hello world, this is a quick test.";
    const start = await translate(selection);
    await waitFor("the translation", () => clipboard() === fakeTranslate(selection), 20000);
    const marks = await closeAndCollectMarks();
    if (run > 0) firsts.push(marks[0][0] - start);
  }
  console.log(`translate.first_text_ms: ${fmt(median(firsts))} ms`);

  // Delta to card: one delta every 120 ms, more than the card's 80 ms, so each one is shown.
  services.voice.control({ settings: { realtime: { pieceIntervalMs: 120, maxPiece: 4 } } });
  const sends = timeSends();
  const line = "The quick brown fox jumps over the lazy dog and the first line is good now. " +
    "Please read this sentence for me, thank you. Good morning to you and the window.";
  await translate(line);
  await waitFor("the slow translation", () => clipboard() === fakeTranslate(line), 60000);
  const marks = await closeAndCollectMarks();
  let args = "";
  let shown = 0;
  const delays = [];
  for (const [sent, frame] of sends) {
    const event = JSON.parse(frame);
    if (event.type !== "response.function_call_arguments.delta") continue;
    args += event.delta;
    const length = cardLength(args);
    if (length <= shown) continue;
    shown = length;
    const mark = marks.find(([t, n]) => t >= sent && n >= length);
    if (mark) delays.push(mark[0] - sent);
  }
  console.log(`translate.delta_to_card_ms.p50: ${fmt(percentile(delays, 50))} ms`);
  console.log(`translate.delta_to_card_ms.p99: ${fmt(percentile(delays, 99))} ms`);

  // 15,000 characters, instant fake: double tap to the clipboard holding the translation.
  services.voice.control({ settings: { realtime: { pieceIntervalMs: 0, maxPiece: 64 } } });
  const unit = "Chào bạn, the quick brown fox jumps over the lazy dog. ";
  const row = unit.repeat(2).slice(0, 99).trim().padEnd(99, "x");
  const long = Array.from({ length: 150 }, () => row).join("\n") + "x";
  const expected = fakeTranslate(long);
  const fulls = [];
  for (let run = 0; run < (QUICK ? 1 : 3); run++) {
    const start = await translate(long);
    await waitFor("the long translation", () => clipboard() === expected, 60000);
    fulls.push(now() - start);
    await closeAndCollectMarks();
  }
  console.log(`translate.full_15k_ms: ${fmt(median(fulls))} ms`);
}

try {
  await main();
} finally {
  await kivo?.stop();
  field?.stop();
  await services?.close();
  if (work) rmSync(work, { recursive: true, force: true });
}
