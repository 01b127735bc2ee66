// The HUD page in headless Chromium: modes, buttons, the two-line clamp, card scrolling, the dot.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { start_rig } from "./harness.mjs";

const SMALL = { width: 440, height: 96 };
const CARD = { width: 560, height: 300 };
const ACCENT = "rgb(255, 107, 26)";
const ERR = "rgb(255, 138, 128)";

let rig;
before(async () => { rig = await start_rig(); });
after(async () => { await rig.stop(); });

// The controller resizes the window before showing a card and back for the other modes.
async function show(page, mode, text = "", note = "") {
  await page.setViewportSize(mode === "card" ? CARD : SMALL);
  await page.fire("hud", { mode, text, note });
}

const view = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const t = $("text");
  return {
    cls: $("hud").className, note: $("note").textContent, text: t.textContent,
    copy: $("copy").checkVisibility(), close: $("close").checkVisibility(),
    dot: getComputedStyle($("dot")).backgroundColor, dot_scale: $("dot").style.transform,
    client: t.clientHeight, scroll: t.scrollHeight, top: t.scrollTop,
    scrollbar: t.offsetWidth - t.clientWidth, overflow: getComputedStyle(t).overflowY,
    line: parseFloat(getComputedStyle(t).lineHeight),
    text_bottom: t.getBoundingClientRect().bottom, panel_bottom: $("hud").getBoundingClientRect().bottom,
  };
});

const lines = (n, word = "dòng") => Array.from({ length: n }, (_, i) => `${word} ${i + 1}`).join("\n");

test("at load: a bare panel with both buttons hidden, no CSP problems", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  const v = await view(page);
  assert.equal(v.cls, "hud");
  assert.equal(v.copy, false);
  assert.equal(v.close, false);
  assert.deepEqual(await page.evaluate(() => __kivo.listening()), ["hud", "level"]);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.title,
    document.getElementById("copy").textContent, document.getElementById("close").textContent]),
    ["vi", "Kivo", "Chép", "Đóng"]);
  assert.deepEqual(await page.calls(), []);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("modes set the class, the buttons and the dot colour", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  const cases = [
    // mode, text, class, copy, close, dot colour
    ["listening", "xin chào", "hud listening", false, false, ACCENT],
    ["card", "Hello", "hud card", true, true, ACCENT],
    ["listening", "", "hud listening", false, false, ACCENT],
    ["error", "Lỗi mạng", "hud error", false, false, ERR],
    ["card", "", "hud card", false, true, ACCENT],
    ["error", "", "hud error", false, false, ERR],
    ["speaking", "", "hud speaking", false, false, ACCENT],
    ["Card", "x", "hud Card", false, false, ACCENT],
    ["mystery", "x", "hud mystery", false, false, ACCENT],
    ["hidden", "", "hud hidden", false, false, ACCENT],
  ];
  for (const [mode, text, cls, copy, close, dot] of cases) {
    await show(page, mode, text, "ghi chú");
    const v = await view(page);
    assert.deepEqual([v.cls, v.copy, v.close, v.dot, v.text, v.note],
      [cls, copy, close, dot, text, "ghi chú"], `${mode} "${text}"`);
  }
  // Malformed messages draw an empty panel rather than failing.
  for (const bad of [null, 3, { mode: 5, text: ["a"], note: {} }]) {
    await page.fire("hud", bad);
    const v = await view(page);
    assert.deepEqual([v.cls, v.text, v.note, v.copy, v.close], ["hud", "", "", false, false]);
  }
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

// The words of the text box that lie wholly inside its visible area, in order.
const visible_words = (page) => page.evaluate(() => {
  const t = document.getElementById("text");
  const box = t.getBoundingClientRect();
  const node = t.firstChild;
  const words = [];
  if (!node) return words;
  for (const m of node.data.matchAll(/\S+/g)) {
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    const r = range.getBoundingClientRect();
    if (r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5) words.push(m[0]);
  }
  return words;
});

test("outside card mode the last two lines show, without scrolling", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  const long_word = "a".repeat(400);
  const numbered = Array.from({ length: 40 }, (_, i) => `từ${i + 1}`).join(" ");
  for (const [mode, text, last] of [
    ["listening", lines(5), ["dòng", "4", "dòng", "5"]],
    ["error", lines(3), ["dòng", "2", "dòng", "3"]],
    ["speaking", long_word, []],
    // One long wrapped line: its newest words show, its first ones are cut at the top.
    ["listening", numbered, null],
  ]) {
    await show(page, mode, text, "Đang nghe…");
    const v = await view(page);
    const label = `${mode} ${text.slice(0, 12)}`;
    assert.ok(Math.abs(v.client - 2 * v.line) < 1, `${label}: ${v.client}px for line ${v.line}px`);
    assert.equal(v.overflow, "hidden", label);
    assert.equal(v.scrollbar, 0, label);
    assert.ok(v.text_bottom <= v.panel_bottom, label);
    const words = await visible_words(page);
    if (last) assert.deepEqual(words, last, label);
    else {
      assert.equal(words.at(-1), "từ40", label);
      assert.ok(!words.includes("từ1") && words.length > 4, `${label}: ${words.join(" ")}`);
    }
  }
  // Short texts keep their place under the note: one line at the top, no gap above it.
  await show(page, "listening", "xin chào", "Đang nghe…");
  const v = await view(page);
  assert.ok(Math.abs(v.client - v.line) < 1, `one line is ${v.client}px`);
  assert.deepEqual(await visible_words(page), ["xin", "chào"]);
  await show(page, "listening", lines(5), "Đang nghe…");
  await rig.shot(page, "hud-listening", { omitBackground: true });
  await show(page, "error", "Không nghe được micro", "Kiểm tra micro rồi thử lại");
  await rig.shot(page, "hud-error", { omitBackground: true });
  await show(page, "speaking", "", "Đang đọc… 2/5");
  await rig.shot(page, "hud-speaking", { omitBackground: true });
  await page.close();
});

test("a long card scrolls and stays at its end while it grows", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  for (const n of [30, 45]) {
    await show(page, "card", lines(n, "Bản dịch"), "Đang dịch… · Đã chép, Ctrl+V để dán");
    const v = await view(page);
    assert.ok(v.scroll > v.client, `${n} lines overflow`);
    assert.ok(v.scrollbar > 0, `${n} lines show a scroll bar`);
    assert.ok(v.top > 0 && Math.abs(v.top + v.client - v.scroll) <= 1, `${n} lines at the end`);
    assert.ok(v.text_bottom <= v.panel_bottom);
  }
  await rig.shot(page, "hud-card-long", { omitBackground: true });
  // Back to a small mode: no card buttons, no scroll position left over.
  await show(page, "listening", lines(5));
  const v = await view(page);
  assert.deepEqual([v.copy, v.close, v.top, v.scrollbar], [false, false, 0, 0]);
  await show(page, "card", "Xin chào.\nThis is a short translation.", "Đã chép · Ctrl+V để dán");
  await rig.shot(page, "hud-card", { omitBackground: true });
  await page.close();
});

test("the level scales the dot and every message resets it", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  await show(page, "listening", "", "Đang nghe…");
  const transition = await page.evaluate(() => {
    const cs = getComputedStyle(document.getElementById("dot"));
    return [cs.transitionProperty, cs.transitionDuration, cs.transitionTimingFunction];
  });
  assert.deepEqual(transition, ["transform", "0.06s", "linear"]);
  const cases = [[0, "scale(1)"], [0.5, "scale(1.7)"], [1, "scale(2.4)"], [0.25, "scale(1.35)"],
                 // Out-of-range levels are held to the dot's range; non-numbers are ignored.
                 [3, "scale(2.4)"], [-1, "scale(1)"], ["abc", "scale(1)"], [null, "scale(1)"]];
  for (const [level, scale] of cases) {
    await page.fire("level", level);
    assert.equal((await view(page)).dot_scale, scale, String(level));
  }
  await page.fire("level", 1);
  // The animation ends on the full size; the dot's box grows 2.4 times.
  await page.waitForFunction(() =>
    Math.abs(document.getElementById("dot").getBoundingClientRect().width - 24) < 0.01);
  await show(page, "speaking", "", "Đang đọc…");
  assert.equal((await view(page)).dot_scale, "scale(1)");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("markup in the text and note is shown literally", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  const text = `<b>đậm</b> <img src=x onerror="window.__pwned=1"> &amp; <script>window.__pwned=2</script>`;
  const note = "<i>ghi chú</i>";
  await show(page, "card", text, note);
  const r = await page.evaluate(() => ({
    text: document.getElementById("text").textContent,
    note: document.getElementById("note").textContent,
    elements: document.querySelectorAll("#text *, #note *").length,
    pwned: window.__pwned ?? null,
    rendered: document.getElementById("text").innerText,
  }));
  assert.deepEqual(r, { text, note, elements: 0, pwned: null, rendered: text });
  await page.close();
});

test("copy sends the shown text, close hides the window, failures are ignored", async () => {
  const page = await rig.open("hud.html", {
    viewport: CARD,
    replies: { copy_text: { err: "clipboard unavailable" }, hideWindow: { err: "no window" } },
  });
  const text = "Dòng một\n  thụt lề\tvà tab";
  await show(page, "card", text, "Đã dịch");
  await page.click("#copy");
  await page.click("#close");
  assert.deepEqual(await page.calls(), [
    { command: "copy_text", args: { text } },
    { command: "hideWindow" },
  ]);
  const v = await view(page);
  assert.deepEqual([v.cls, v.text, v.copy, v.close], ["hud card", text, true, true]);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});
