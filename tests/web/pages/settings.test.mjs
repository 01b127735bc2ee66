// The settings page in headless Chromium: rendering of the state, the selects, saving and buttons.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { start_rig } from "./harness.mjs";

const STT = ["en", "en-IN", "en-GB", "zh-CN", "yue", "fr", "fr-CA", "de", "de-AT", "hi", "it", "ja",
             "ko", "pt", "pt-BR", "pt-PT", "ru", "es", "es-419", "tr", "uk"];
const LANGS = [["vi", "Tiếng Việt"], ["en", "English"], ["zh-Hans", "中文（简体）"],
               ["zh-Hant", "中文（繁體）"], ["ja", "日本語"], ["ko", "한국어"], ["th", "ไทย"],
               ["id", "Bahasa Indonesia"], ["fr", "Français"], ["de", "Deutsch"], ["es", "Español"],
               ["ru", "Русский"]].map(([code, name]) => ({ code, name }));
const VOICES = [["eve", "Eve"], ["ara", "Ara"], ["leo", "Leo"], ["rex", "Rex"]]
  .map(([id, name]) => ({ id, name }));

function make_state(over = {}) {
  return {
    claude: "unknown", grok: "unknown",
    prefs: { stt_language: "en", voice: "eve", translate_target: "auto", insert_mode: "type" },
    voices: VOICES, langs: LANGS, sttLangs: STT, version: "0.1.2", os: "linux", wayland: false,
    ...over,
  };
}

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

let rig;
before(async () => { rig = await start_rig(); });
after(async () => { await rig.stop(); });

const open = (options = {}) =>
  rig.open("index.html", { viewport: { width: 520, height: 680 }, ...options });

// What the page shows for the status and login of each service, and the selects.
const view = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).checkVisibility();
  const select = (id) => ({
    options: [...$(id).options].map((o) => [o.value, o.text]),
    value: $(id).value, index: $(id).selectedIndex,
  });
  const status = (id) => ({ text: $(id).textContent, cls: $(id).className,
                            color: getComputedStyle($(id)).color });
  return {
    claude: status("claude-status"), grok: status("grok-status"),
    claude_login: shown("claude-login"), grok_login: shown("grok-login"),
    stt: select("stt"), target: select("target"), voice: select("voice"), insert: select("insert"),
    wayland: shown("wayland"), version: $("version").textContent,
  };
});

test("before the first state: empty statuses, both login buttons, fixed texts, no CSP problems", async () => {
  const page = await open({ replies: { get_state: { defer: true } } });
  const v = await view(page);
  assert.equal(v.claude.text, "");
  assert.equal(v.grok.text, "");
  assert.ok(v.claude_login && v.grok_login);
  assert.equal(v.wayland, false);
  assert.equal(v.version, "");
  assert.deepEqual(v.insert.options, [["type", "Gõ từng ký tự"], ["paste", "Dán (Ctrl+V)"]]);
  assert.deepEqual(await page.evaluate(() => __kivo.listening()), ["state"]);
  // With no state yet there is nothing to save on top of: the stored preferences stay untouched.
  await page.selectOption("#insert", "paste");
  assert.deepEqual(await page.calls(), [{ command: "get_state", args: {} }]);

  const fixed = await page.evaluate(() => ({
    lang: document.documentElement.lang, title: document.title,
    h: [...document.querySelectorAll("h1, h2")].map((e) => e.textContent),
    keys: [...document.querySelectorAll(".keys tr")].map((r) =>
      [...r.cells].map((c) => c.textContent.trim())),
    kbd: [...document.querySelectorAll(".keys kbd")].map((k) => k.textContent),
    sub: document.querySelector(".sub").textContent,
    logout: document.getElementById("logout").textContent,
    test: document.getElementById("test").textContent,
    last_script: document.body.lastElementChild.getAttribute("src"),
  }));
  assert.equal(fixed.lang, "vi");
  assert.equal(fixed.title, "Kivo");
  assert.deepEqual(fixed.h, ["Kivo", "Tài khoản", "Phím tắt", "Tuỳ chọn"]);
  assert.deepEqual(fixed.kbd, ["Ctrl phải", "Ctrl trái", "Shift phải", "Esc"]);
  assert.deepEqual(fixed.keys.slice(1), [
    ["Chạm đôi Ctrl trái", "Dịch chỗ bôi đen (Việt ⇄ Anh mặc định). Bản dịch được chép sẵn để dán."],
    ["Chạm đôi Shift phải", "Nghe chỗ bôi đen bằng giọng Grok."],
    ["Esc", "Dừng."],
  ]);
  assert.ok(fixed.sub.endsWith(" Chạy bằng tài khoản Claude và Grok của chính bạn."));
  assert.equal(fixed.logout, "Đăng xuất cả hai");
  assert.equal(fixed.test, "Nghe thử");
  assert.equal(fixed.last_script, "app.js");

  // The answer to get_state fills the page.
  await page.evaluate((s) => __kivo.settle("get_state", { ok: s }), make_state({ claude: "in" }));
  assert.equal((await view(page)).claude.text, "Đã đăng nhập");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("statuses: text, class, colour and login button per state value", async () => {
  const page = await open({ replies: { get_state: { ok: make_state() } } });
  const cases = [
    // claude, grok, expected claude text/colour/button, grok text/colour/button
    ["in", "out", ["Đã đăng nhập", "#1C6B43", false], ["Chưa đăng nhập", "#B42318", true]],
    ["out", "in", ["Chưa đăng nhập", "#B42318", true], ["Đã đăng nhập", "#1C6B43", false]],
    ["unknown", "unknown", ["Chưa kiểm tra được", "#6E5C50", true], ["Chưa kiểm tra được", "#6E5C50", true]],
    // After "Đăng xuất cả hai" the native side sends both out: both buttons come back.
    ["out", "out", ["Chưa đăng nhập", "#B42318", true], ["Chưa đăng nhập", "#B42318", true]],
    // A value outside the table is shown as not yet checked.
    ["maybe", "in", ["Chưa kiểm tra được", "#6E5C50", true], ["Đã đăng nhập", "#1C6B43", false]],
  ];
  for (const [claude, grok, c, g] of cases) {
    await page.fire("state", make_state({ claude, grok }));
    const v = await view(page);
    for (const [key, [text, colour, button]] of [["claude", c], ["grok", g]]) {
      const label = `${claude}/${grok} ${key}`;
      assert.equal(v[key].text, text, label);
      assert.equal(v[key].color, rgb(colour), label);
      assert.equal(v[key + "_login"], button, label);
      assert.equal(v[key].cls, "status " + (text === "Đã đăng nhập" ? "in"
        : text === "Chưa đăng nhập" ? "out" : "unknown"), label);
    }
  }
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("selects are refilled from every state and follow the stored values", async () => {
  const page = await open({ replies: { get_state: { ok: make_state() } } });
  let v = await view(page);
  assert.deepEqual(v.stt.options, STT.map((c) => [c, c]));
  assert.deepEqual(v.target.options,
    [["auto", "Tự động (Việt ⇄ Anh)"], ...LANGS.map((l) => [l.code, l.name])]);
  assert.deepEqual(v.voice.options, VOICES.map((x) => [x.id, x.name]));
  assert.deepEqual([v.stt.value, v.target.value, v.voice.value, v.insert.value],
    ["en", "auto", "eve", "type"]);
  assert.equal(v.version, "Kivo 0.1.2 · linux");

  // The user changes a select, then a state arrives: every select shows the event's values, and
  // the options are replaced, not appended.
  await page.selectOption("#voice", "rex");
  await page.fire("state", make_state({
    prefs: { stt_language: "pt-BR", voice: "ara", translate_target: "ja", insert_mode: "paste" },
    voices: VOICES.slice(0, 2),
  }));
  v = await view(page);
  assert.deepEqual(v.voice.options, [["eve", "Eve"], ["ara", "Ara"]]);
  assert.equal(v.stt.options.length, 21);
  assert.equal(v.target.options.length, 13);
  assert.deepEqual([v.stt.value, v.target.value, v.voice.value, v.insert.value],
    ["pt-BR", "ja", "ara", "paste"]);

  // Stored values that are not among the options leave those selects without a selection.
  await page.fire("state", make_state({
    prefs: { stt_language: "vi", voice: "zed", translate_target: "xx", insert_mode: "type" },
  }));
  v = await view(page);
  for (const key of ["stt", "target", "voice"]) {
    assert.equal(v[key].index, -1, key);
    assert.equal(v[key].value, "", key);
  }
  assert.equal(v.insert.value, "type");

  // Malformed states do not break the page; the next good one renders.
  for (const bad of [null, 7, {}, { claude: "in", sttLangs: "en", langs: [null], voices: {} }]) {
    await page.fire("state", bad);
  }
  await page.fire("state", make_state({ grok: "in" }));
  v = await view(page);
  assert.equal(v.grok.text, "Đã đăng nhập");
  assert.equal(v.voice.value, "eve");
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("every select change stores all four preferences and the page keeps its choice", async () => {
  const page = await open({ replies: { get_state: { ok: make_state() },
                                       set_prefs: { err: "insert_mode: unknown value" } } });
  const changes = [
    ["#stt", "ja", { stt_language: "ja", voice: "eve", translate_target: "auto", insert_mode: "type" }],
    ["#target", "zh-Hant", { stt_language: "ja", voice: "eve", translate_target: "zh-Hant", insert_mode: "type" }],
    ["#voice", "leo", { stt_language: "ja", voice: "leo", translate_target: "zh-Hant", insert_mode: "type" }],
    ["#insert", "paste", { stt_language: "ja", voice: "leo", translate_target: "zh-Hant", insert_mode: "paste" }],
  ];
  for (const [select, value, prefs] of changes) {
    await page.selectOption(select, value);
    const calls = await page.calls();
    assert.deepEqual(calls.at(-1), { command: "set_prefs", args: { prefs } }, select);
  }
  // A refused save changes nothing on the page and calls nothing else.
  const v = await view(page);
  assert.deepEqual([v.stt.value, v.target.value, v.voice.value, v.insert.value],
    ["ja", "zh-Hant", "leo", "paste"]);
  assert.equal((await page.calls()).filter((c) => c.command === "get_state").length, 1);

  // A stored value the select cannot show survives a change of another preference.
  await page.fire("state", make_state({
    prefs: { stt_language: "vi", voice: "eve", translate_target: "xx", insert_mode: "type" },
  }));
  await page.selectOption("#voice", "ara");
  assert.deepEqual((await page.calls()).at(-1).args.prefs,
    { stt_language: "vi", voice: "ara", translate_target: "xx", insert_mode: "type" });
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("buttons call their commands and ignore failures", async () => {
  const failing = Object.fromEntries(["login", "logout", "speak_test"].map((c) => [c, { err: "nope" }]));
  const page = await open({ replies: { get_state: { ok: make_state({ grok: "out", claude: "unknown" }) },
                                       ...failing } });
  const before_click = await view(page);
  for (const id of ["claude-login", "grok-login", "logout", "test"]) await page.click("#" + id);
  assert.deepEqual((await page.calls()).slice(1), [
    { command: "login", args: { service: "claude" } },
    { command: "login", args: { service: "grok" } },
    { command: "logout", args: {} },
    { command: "speak_test", args: {} },
  ]);
  assert.deepEqual(await view(page), before_click);
  assert.deepEqual(await page.problems(), []);
  await page.close();
});

test("sign-out is greyed out and does nothing while both services are signed out", async () => {
  const page = await open({ replies: { get_state: { defer: true } } });
  const logout = () => page.evaluate(() => {
    const b = document.getElementById("logout");
    return { disabled: b.disabled, opacity: getComputedStyle(b).opacity };
  });
  assert.deepEqual(await logout(), { disabled: false, opacity: "1" });
  for (const [claude, grok, disabled] of [["out", "out", true], ["in", "out", false],
                                          ["out", "unknown", false], ["in", "in", false],
                                          ["out", "out", true], ["unknown", "unknown", false]]) {
    await page.fire("state", make_state({ claude, grok }));
    const b = await logout();
    assert.equal(b.disabled, disabled, `${claude} ${grok}`);
    assert.ok(disabled ? Number(b.opacity) < 0.6 : b.opacity === "1", `${claude} ${grok}: ${b.opacity}`);
  }
  await page.fire("state", make_state({ claude: "out", grok: "out" }));
  await rig.shot(page, "settings-signed-out");
  await page.click("#logout", { force: true });
  assert.deepEqual((await page.calls()).filter((c) => c.command === "logout"), []);
  await page.close();
});

test("a late answer to get_state does not paint over a newer state event", async () => {
  const page = await open({ replies: { get_state: { defer: true } } });
  await page.fire("state", make_state({ claude: "in", grok: "in" }));
  await page.evaluate((s) => __kivo.settle("get_state", { ok: s }), make_state());
  const v = await view(page);
  assert.equal(v.claude.text, "Đã đăng nhập");
  assert.equal(v.grok.text, "Đã đăng nhập");
  await page.close();
});

test("Wayland note follows the state", async () => {
  const page = await open({ replies: { get_state: { ok: make_state({ wayland: true }) } } });
  assert.equal((await view(page)).wayland, true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("wayland")).color),
    rgb("#B42318"));
  for (const [wayland, shown] of [[false, false], [true, true], ["yes", false]]) {
    await page.fire("state", make_state({ wayland }));
    assert.equal((await view(page)).wayland, shown, String(wayland));
  }
  await page.close();
});

test("Wayland note says what is missing and how to fix it, and hides when nothing is", async () => {
  const page = await open({ replies: { get_state: { ok: make_state() } } });
  const note = () => page.evaluate(() => {
    const p = document.getElementById("wayland");
    return { shown: p.checkVisibility(), text: p.textContent,
             lines: p.querySelectorAll("span").length,
             codes: [...p.querySelectorAll("code")].map((c) => c.textContent) };
  });
  const no_keys = "Bạn đang dùng Wayland: hệ thống không cho app nghe phím tắt toàn cục. " +
    "Hãy đăng nhập phiên X11 (“Ubuntu on Xorg”) để dùng phím tắt.";
  const access = (keys, typing, group = "input") => ({ keys, typing, group });
  const cases = [
    // [name, wayland, wayland_access, shown, text fragments, commands]
    ["everything works", true, access("ok", "ok"), false, [], []],
    ["X11 session", false, access("join_group", "unavailable"), false, [], []],
    ["not in the group", true, access("join_group", "ok"), true,
      ["nhóm input", "đăng xuất và đăng nhập lại"], ["sudo usermod -aG input $USER"]],
    ["the device's own group", true, access("join_group", "ok", "plugdev"), true,
      ["nhóm plugdev"], ["sudo usermod -aG plugdev $USER"]],
    ["a group name that is no name", true, access("join_group", "ok", "x; rm -rf ~"), true,
      ["nhóm input"], ["sudo usermod -aG input $USER"]],
    ["joined but not logged in again", true, access("new_login", "ok"), true,
      ["đã ở trong nhóm input", "đăng xuất và đăng nhập lại"], []],
    ["no keyboard can be read", true, access("unavailable", "ok"), true, [no_keys], []],
    ["typing reaches X11 programs only", true, access("ok", "x11_only"), true, ["ứng dụng X11"], []],
    ["typing asks the desktop first", true, access("ok", "ask"), true, ["hãy chọn Cho phép"], []],
    ["no typing at all", true, access("ok", "unavailable"), true, ["không cho app gõ phím"], []],
    ["an older program that does not say", true, undefined, true, [no_keys], []],
  ];
  for (const [name, wayland, wayland_access, shown, fragments, codes] of cases) {
    await page.fire("state", make_state({ wayland, wayland_access }));
    const n = await note();
    assert.equal(n.shown, shown, name);
    for (const f of fragments) assert.ok(n.text.includes(f), `${name}: ${n.text}`);
    assert.deepEqual(n.codes, codes, name);
  }
  // Both gaps at once: one line each, the keys first.
  await page.fire("state", make_state({ wayland: true, wayland_access: access("join_group", "x11_only") }));
  const both = await note();
  assert.equal(both.lines, 2);
  assert.ok(both.text.indexOf("usermod") < both.text.indexOf("ứng dụng X11"), both.text);
  // Back to a working session: hidden again, and the old text gone.
  await page.fire("state", make_state({ wayland: true, wayland_access: access("ok", "ok") }));
  assert.equal((await note()).shown, false);
  await page.close();
});

test("light and dark schemes follow the system live; the accent stays", async () => {
  const page = await open({ replies: { get_state: { ok: make_state({ claude: "in", grok: "out",
    prefs: { stt_language: "en", voice: "eve", translate_target: "vi", insert_mode: "paste" } }) } } });
  const look = () => page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      bg: cs("body").backgroundColor, text: cs("body").color, card: cs(".card").backgroundColor,
      line: cs(".card").borderTopColor, primary: cs("#grok-login").backgroundColor,
      ready: cs("#claude-status").color, err: cs("#grok-status").color, mute: cs(".sub").color,
      kbd: cs("kbd").backgroundColor, select: cs("select").backgroundColor,
    };
  });
  const expected = {
    light: { bg: "#FFF6EE", text: "#22160E", card: "#ffffff", line: "#F2E2D3", primary: "#FF6B1A",
             ready: "#1C6B43", err: "#B42318", mute: "#6E5C50", kbd: "#FFF6EE", select: "#ffffff" },
    dark: { bg: "#1B140F", text: "#F6EBE1", card: "#261C15", line: "#3A2C22", primary: "#FF6B1A",
            ready: "#5BC48C", err: "#FF8A80", mute: "#B7A699", kbd: "#1B140F", select: "#261C15" },
  };
  for (const scheme of ["light", "dark", "light"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const want = Object.fromEntries(Object.entries(expected[scheme]).map(([k, hex]) => [k, rgb(hex)]));
    assert.deepEqual(await look(), want, scheme);
  }
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await rig.shot(page, `settings-${scheme}`, { fullPage: true });
  }
  await page.fire("state", make_state({ wayland: true }));
  await rig.shot(page, "settings-dark-wayland", { fullPage: true });
  await page.close();
});
