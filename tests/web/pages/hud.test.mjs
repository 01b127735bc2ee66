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

test("an error shows its whole note and title: the page asks for the height they need", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  const note = "Chưa đăng nhập Grok (voice.localhost): mở Cài đặt từ khay hệ thống";
  const fitted = async (title, name) => {
    await show(page, "error", title, note);
    const fits = (await page.calls()).filter((c) => c.command === "fit_hud");
    assert.ok(fits.length > 0, "no fit_hud call");
    const height = fits.at(-1).args.height;
    // What the native side does with it: the usual size at least.
    await page.setViewportSize({ width: SMALL.width, height: Math.max(SMALL.height, height) });
    const r = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const n = $("note");
      const hud = $("hud").getBoundingClientRect();
      return { note_cut: n.scrollHeight - n.clientHeight, note_lines: n.clientHeight / parseFloat(getComputedStyle(n).lineHeight),
               text_bottom: $("text").getBoundingClientRect().bottom, inner_bottom: hud.bottom - 12 };
    });
    assert.ok(r.note_cut <= 0, `${name}: note cut by ${r.note_cut}px`);
    assert.ok(r.note_lines > 1.5, `${name}: the note takes ${r.note_lines} lines`);
    assert.ok(r.text_bottom <= r.inner_bottom + 0.5, `${name}: text ends at ${r.text_bottom}, panel at ${r.inner_bottom}`);
    assert.deepEqual(await visible_words(page), title.split(/\s+/), name);
    return height;
  };
  const one = await fitted("Không dịch được", "one-line title");
  await rig.shot(page, "hud-error-long-note", { omitBackground: true });
  const three = await fitted("Không dịch được\nvì một lý do khá dài\nvà thêm một dòng nữa", "three-line title");
  assert.ok(three > one + 30, `${one} then ${three}`);
  // Other modes never ask.
  const before = (await page.calls()).length;
  await show(page, "listening", "xin chào", "Đang nghe…");
  await show(page, "card", "Hello", "Dịch sang English · đang dịch…");
  assert.equal((await page.calls()).length, before);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("outside card mode the last two lines show, without scrolling", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  const long_word = "a".repeat(400);
  const numbered = Array.from({ length: 40 }, (_, i) => `từ${i + 1}`).join(" ");
  for (const [mode, text, last] of [
    ["listening", lines(5), ["dòng", "4", "dòng", "5"]],
    ["mystery", lines(3), ["dòng", "2", "dòng", "3"]],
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

test("the level scales the dot, a change only per visible step, and every message resets it", async () => {
  const page = await rig.open("hud.html", { viewport: SMALL });
  await show(page, "listening", "", "Đang nghe…");
  // Every change of the dot's style from here on.
  await page.evaluate(() => {
    window.__dot_changes = [];
    new MutationObserver(() => __dot_changes.push(document.getElementById("dot").style.transform))
      .observe(document.getElementById("dot"), { attributes: true, attributeFilter: ["style"] });
  });
  const next_frames = () => page.evaluate(() => new Promise((done) =>
    requestAnimationFrame(() => requestAnimationFrame(done))));
  const level = async (value) => {
    await page.fire("level", value);
    await next_frames();
    return (await view(page)).dot_scale;
  };
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("dot")).transitionDuration), "0s");
  const cases = [[0, "scale(1)"], [0.5, "scale(1.7)"], [1, "scale(2.4)"], [0.25, "scale(1.4)"],
                 // Out-of-range levels are held to the dot's range; non-numbers are ignored.
                 [3, "scale(2.4)"], [-1, "scale(1)"], ["abc", "scale(1)"], [null, "scale(1)"],
                 [0.7, "scale(2)"]];
  for (const [value, scale] of cases) assert.equal(await level(value), scale, String(value));
  // The dot's box follows at once: 2 × its 10 px.
  assert.ok(Math.abs(await page.evaluate(() =>
    document.getElementById("dot").getBoundingClientRect().width) - 20) < 0.01);

  // Levels that would not move the dot by a pixel change nothing; a burst ends at its last value.
  await page.evaluate(() => { __dot_changes.length = 0; });
  for (const v of [0.71, 0.69, 0.72]) assert.equal(await level(v), "scale(2)");
  assert.deepEqual(await page.evaluate(() => __dot_changes), []);
  await page.evaluate(() => { for (const v of [0.1, 0.9, 0.3, 0.5]) __kivo.emit("level", v); });
  await next_frames();
  assert.equal((await view(page)).dot_scale, "scale(1.7)");

  await show(page, "speaking", "", "Đang đọc…");
  assert.equal((await view(page)).dot_scale, "scale(1)");
  // A message that comes right after a level resets the dot all the same.
  await page.evaluate(() => { __kivo.emit("level", 1); __kivo.emit("hud", { mode: "speaking", text: "", note: "" }); });
  await next_frames();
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
