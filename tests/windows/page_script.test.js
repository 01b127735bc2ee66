// The page API script of the WebView2 windows, run in Node's JavaScript engine with a stand-in for
// chrome.webview: what it posts (framed with the window's key), how answers and events come back,
// and what a page's own scripts can and cannot reach. The script text comes from the Windows
// program's own code (page_script_tool, run under Wine).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import vm from "node:vm";

const KEY = "0123456789abcdef0123456789abcdef";
let tool;
let pending = [];

function ask(request) {
  return new Promise((resolve) => {
    pending.push(resolve);
    tool.stdin.write(JSON.stringify(request) + "\n");
  });
}
const script = (request) => ask({ op: "window", ...request });

before(() => {
  tool = spawn(process.env.KIVO_PAGE_SCRIPT_TOOL, [], { stdio: ["pipe", "pipe", "inherit"] });
  createInterface({ input: tool.stdout }).on("line", (l) => pending.shift()(JSON.parse(l)));
});
after(() => tool?.stdin.end());

// A document: its global object as `window`, chrome.webview recording what is posted, and a way
// for the host to post down. `top: false` makes it a frame.
function page({ top = true, host = "speech.example", cookie = "" } = {}) {
  const context = vm.createContext({
    console,
    TextDecoder,
    location: { hostname: host },
    document: { cookie },
    fetch: () => Promise.reject(new Error("no network here")),
  });
  const doc = vm.runInContext(
    `var window = globalThis;
     window.top = window;
     var posted = [];
     var listeners = [];
     var chrome = { webview: {
       postMessage(m) { posted.push(m); },
       addEventListener(type, f) { if (type === "message") listeners.push(f); },
     } };
     ({ posted, host(data) { for (const f of listeners) f({ data }); } })`,
    context,
  );
  if (!top) vm.runInContext("window.top = {};", context);
  doc.run = (code) => vm.runInContext(code, context);
  return doc;
}

function unframe(text) {
  const [key, id, ...rest] = text.split("\n");
  return { key, id: Number(id), body: JSON.parse(rest.join("\n")) };
}

test("invoke posts one framed message and settles with the host's answer", async () => {
  const doc = page();
  doc.run(await script({ label: "main", kind: "asset", secret: KEY }));
  assert.equal(doc.run("kivo.label"), "main");
  const first = doc.run("window.first = kivo.invoke('set_prefs', { prefs: { voice: 'ara' } })");
  const second = doc.run("kivo.invoke('login', { service: 'Claude' })");
  doc.run("kivo.post('copy_text', { text: 'x' }); kivo.hideWindow();");
  const sent = [...doc.posted].map(unframe);
  assert.deepEqual(sent, [
    { key: KEY, id: 1, body: { invoke: "set_prefs", args: { prefs: { voice: "ara" } } } },
    { key: KEY, id: 2, body: { invoke: "login", args: { service: "Claude" } } },
    { key: KEY, id: 0, body: { invoke: "copy_text", args: { text: "x" } } },
    { key: KEY, id: 3, body: { hide: true } },
  ]);
  // Answers in any order; one for nobody, or a second one, changes nothing.
  doc.host({ kivo: "reply", id: 2, err: "unknown service" });
  doc.host({ kivo: "reply", id: 1, ok: null });
  doc.host({ kivo: "reply", id: 1, ok: "again" });
  doc.host({ kivo: "reply", id: 99, ok: 1 });
  assert.equal(await first, null);
  await assert.rejects(second, (e) => e === "unknown service");
});

test("events reach their listeners in order; a throwing one stops nobody", async () => {
  const doc = page();
  doc.run(await script({ label: "hud", kind: "asset", secret: KEY }));
  doc.run(`window.seen = [];
    window.stop = kivo.listen("hud", (p) => seen.push("a:" + p.mode));
    kivo.listen("hud", () => { throw new Error("broken listener"); });
    kivo.listen("hud", (p) => seen.push("b:" + p.mode));
    kivo.listen("level", (p) => seen.push("level:" + p));`);
  const quiet = console.error;
  console.error = () => {};
  try {
    doc.host({ kivo: "event", name: "hud", payload: { mode: "listening" } });
    doc.host({ kivo: "event", name: "level", payload: 0.5 });
    doc.run("stop()");
    doc.host({ kivo: "event", name: "hud", payload: { mode: "hidden" } });
    doc.host({ something: "else" });
    doc.host("not an object");
  } finally {
    console.error = quiet;
  }
  assert.deepEqual([...doc.run("seen")], ["a:listening", "b:listening", "level:0.5", "b:hidden"]);
});

test("a page that replaces the globals afterwards neither breaks the API nor sees the key", async () => {
  const doc = page();
  doc.run(await script({ label: "main", kind: "asset", secret: KEY }));
  doc.run(`window.leaked = [];
    JSON.stringify = (v) => { leaked.push(v); return "{}"; };
    window.String = (v) => { leaked.push(v); return "x"; };
    Object.prototype.toJSON = function () { leaked.push(this); return this; };
    chrome.webview.postMessage = (m) => leaked.push(m);`);
  doc.run("kivo.invoke('get_state')");
  doc.run("delete Object.prototype.toJSON");
  assert.deepEqual(unframe(doc.posted[0]), { key: KEY, id: 1, body: { invoke: "get_state", args: null } });
  // The page's toJSON sees the message it stringifies (what it could send itself), never the key.
  assert.ok(!JSON.stringify(doc.run("leaked")).includes(KEY));
  assert.ok(!doc.run("leaked").some((v) => v === doc.posted[0]));
  // The API object cannot be changed or replaced.
  doc.run("try { kivo.invoke = null; } catch (e) {} try { window.kivo = {}; } catch (e) {}");
  assert.equal(doc.run("typeof kivo.invoke"), "function");
  assert.equal(doc.run("Object.isFrozen(kivo)"), true);
  assert.ok(!doc.run("kivo.invoke.toString() + kivo.post.toString()").includes(KEY));
});

test("in a bridge window only the program reaches the relay; the page's scripts reach nothing", async () => {
  const doc = page({ cookie: "a=1; sessionKey=s%C3%A9cret" });
  doc.run(await script({ label: "bridge-claude", kind: "bridge", secret: KEY, relay: true }));
  // The relay took the page API and said it is ready.
  assert.deepEqual(unframe(doc.posted[0]), {
    key: KEY,
    id: 0,
    body: { invoke: "bridge_event", args: { ev: { t: "ready" } } },
  });
  // Neither the API nor the relay is left where the page's scripts could call them, nor can
  // they be put back or the way to them replaced.
  assert.equal(doc.run("typeof window.kivo + typeof window.__kivo"), "undefinedundefined");
  assert.equal(doc.run("typeof __kivoRelay('0123456789abcdef0123456789abcdee')"), "undefined");
  doc.run("try { window.__kivoRelay = (k) => { window.stolen = k; }; } catch (e) {}");
  // The program's calls, as the bridge client writes them, reach the relay: one and several.
  doc.run(await ask({ op: "cookie_calls", secret: KEY, calls: [[5, "sessionKey"]] }));
  doc.run(await ask({ op: "cookie_calls", secret: KEY, calls: [[6, "a"], [7, "none"]] }));
  assert.equal(doc.run("typeof window.stolen"), "undefined");
  const answers = [...doc.posted].slice(1).map((m) => unframe(m).body.args.ev);
  assert.deepEqual(
    answers.map((ev) => [ev.t, ev.id, ev.body]),
    [["fetch-done", 5, "s\u00e9cret"], ["fetch-done", 6, "1"], ["fetch-done", 7, ""]],
  );
});

test("a bridge window showing another host gets no relay, and its page cannot catch the key", async () => {
  const doc = page({ host: "challenge.example" });
  doc.run(await script({ label: "bridge-claude", kind: "bridge", secret: KEY, relay: true }));
  assert.deepEqual([...doc.posted], []);
  doc.run("try { Object.defineProperty(window, '__kivoRelay', { value: (k) => { window.stolen = k; } }); } catch (e) {}");
  doc.run(await ask({ op: "cookie_calls", secret: KEY, calls: [[8, "sessionKey"]] }));
  assert.equal(doc.run("typeof window.stolen"), "undefined");
  assert.deepEqual([...doc.posted], []);
});

test("frames of a page and sign-in windows get nothing", async () => {
  const frame = page({ top: false });
  frame.run(await script({ label: "main", kind: "asset", secret: KEY, init: ["window.ran = 1;"] }));
  assert.equal(frame.run("typeof window.kivo + typeof window.ran"), "undefinedundefined");
  assert.equal(await script({ label: "login-claude", kind: "sign-in", secret: "" }), "");
});

test("one init script that throws does not keep the next from running", async () => {
  const doc = page();
  const quiet = console.error;
  console.error = () => {};
  try {
    doc.run(
      await script({
        label: "main",
        kind: "asset",
        secret: KEY,
        init: ["throw new Error('first');", "window.second = true;"],
      }),
    );
  } finally {
    console.error = quiet;
  }
  assert.equal(doc.run("window.second && typeof kivo.invoke"), "function");
});
