// The relay script in headless Chromium against the fake services over HTTPS and WSS.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { b64, js, openBridgePage, relayScript, startHarness } from "./harness.js";

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("installation", () => {
  test("installs once per document and reports ready once", async () => {
    const r = await openBridgePage(h, h.speech + "/robots.txt");
    await r.until((ev) => ev.some((e) => e.t === "ready"));
    const first = await r.page.evaluate(() => window.__kivo);
    // Running the script again in the same document changes nothing.
    await r.page.evaluate(relayScript(h.hosts));
    await r.page.evaluate(relayScript(h.hosts));
    await sleep(200);
    assert.deepEqual(r.events, [{ t: "ready" }]);
    assert.equal(await r.page.evaluate(() => Object.keys(window.__kivo).sort().join()),
                 "abort,cookie,fetch,wsClose,wsOpen,wsSend");
    assert.ok(first);
    // A new document installs afresh.
    await r.page.reload();
    await r.until((ev) => ev.filter((e) => e.t === "ready").length === 2);
    await r.page.close();
  });

  test("the voice console host installs too", async () => {
    const r = await openBridgePage(h, h.console + "/robots.txt");
    await r.until((ev) => ev.some((e) => e.t === "ready"));
    await r.page.close();
  });

  test("a page on another host installs nothing and ignores calls", async () => {
    const port = new URL(h.speech).port;
    for (const url of [`https://other.localhost:${port}/robots.txt`,
                       `https://accounts.voice.localhost:${new URL(h.console).port}/sign-in`,
                       `https://127.0.0.1:${port}/robots.txt`]) {
      const r = await openBridgePage(h, url);
      assert.equal(await r.page.evaluate(() => typeof window.__kivo), "undefined");
      // A guarded call does nothing and throws nothing.
      assert.equal(await r.call(`fetch(1, ${js(h.speech + "/robots.txt")}, null, false)`), undefined);
      await sleep(300);
      assert.deepEqual(r.events, [], url);
      await r.page.close();
    }
  });

  test("a page without the shell's invoke function installs nothing", async () => {
    const r = await openBridgePage(h, h.speech + "/robots.txt", {
      script: "delete window.kivo;\n" + relayScript(h.hosts),
    });
    await sleep(300);
    assert.equal(await r.page.evaluate(() => typeof window.__kivo), "undefined");
    assert.deepEqual(r.events, []);
    await r.page.close();
  });
});

describe("sockets", () => {
  let r;
  let echo;
  before(async () => {
    r = await openBridgePage(h, h.speech + "/robots.txt");
    await r.until((ev) => ev.some((e) => e.t === "ready"));
    echo = h.speech.replace("https:", "wss:") + "/__fake/echo";
  });
  after(async () => r.page.close());

  test("messages sent before the open go out in order, before ws-open is reported", async () => {
    const text = "héllo ✓";
    // All in one evaluation, so certainly before the socket can open.
    await r.page.evaluate(
      [`window.__kivo.wsOpen(10, ${js(echo)}, [])`,
       `window.__kivo.wsSend(10, "one", null)`,
       `window.__kivo.wsSend(10, null, ${js(b64(Buffer.from(text)))})`,
       `window.__kivo.wsSend(10, null, ${js(b64([0x41, 0xff, 0x42]))})`,
       `window.__kivo.wsSend(10, "four", null)`].join(";"));
    await r.until((ev) => ev.filter((e) => e.id === 10 && e.t === "ws-msg").length === 4);
    await r.call(`wsSend(10, "five", null)`);
    await r.until((ev) => ev.filter((e) => e.id === 10 && e.t === "ws-msg").length === 5);
    const got = r.of(10);
    assert.deepEqual(got[0], { t: "ws-open", id: 10 });
    // Binary frames come back as text decoded as UTF-8, invalid bytes as U+FFFD.
    assert.deepEqual(got.slice(1).map((e) => e.text), ["one", text, "A\ufffdB", "four", "five"]);
    const rec = h.services.speech.log.sockets.find((s) => s.path === "/__fake/echo");
    assert.deepEqual(rec.frames.map((f) => (f.binary ? Buffer.from(f.b64, "base64").toString("latin1") : f.text)),
                     ["one", Buffer.from(text).toString("latin1"), "A\xffB", "four", "five"]);
  });

  test("close reports ws-close once; later sends are dropped", async () => {
    await r.call(`wsOpen(11, ${js(echo)}, ["p1", "p2"])`);
    await r.until((ev) => ev.some((e) => e.id === 11 && e.t === "ws-open"));
    await r.call("wsClose(11)");
    await r.until((ev) => ev.some((e) => e.id === 11 && e.t === "ws-close"));
    await r.call(`wsSend(11, "late", null)`);
    await r.call("wsClose(11)");
    await r.call(`wsSend(999, "nobody", null)`);
    await sleep(300);
    const got = r.of(11);
    assert.equal(got.length, 2);
    assert.equal(got[1].opened, true);
    assert.equal(typeof got[1].code, "number");
    const rec = h.services.speech.log.sockets.filter((s) => s.path === "/__fake/echo").at(-1);
    assert.deepEqual(rec.protocols, ["p1", "p2"]);
    assert.deepEqual(rec.frames, []);
  });

  test("a socket that cannot be made or refused reports ws-close without opening", async () => {
    await r.call(`wsOpen(12, "ftp://not-a-socket.localhost/", [])`);
    await r.call(`wsOpen(13, ${js(h.speech.replace("https:", "wss:") + "/no/such/socket")}, [])`);
    // Sends queued for a socket that never opens go nowhere.
    await r.call(`wsSend(13, "lost", null)`);
    await r.until((ev) => r.of(12).length && r.of(13).length);
    assert.deepEqual(r.of(12), [{ t: "ws-close", id: 12, code: 0, opened: false }]);
    assert.equal(r.of(13).length, 1);
    assert.equal(r.of(13)[0].opened, false);
    assert.equal(r.of(13)[0].code, 1006);
  });

  test("the server's close code is reported", async () => {
    h.services.speech.control({ signIn: true }); // not needed by echo, keeps the log honest
    h.services.speech.control({ settings: { stt: { requireSession: false, closeAfterFrames: 1, closeCode: 4001 } } });
    const url = h.speech.replace("https:", "wss:") + "/api/ws/speech_to_text/voice_stream?x=1";
    await r.call(`wsOpen(14, ${js(url)}, [])`);
    await r.call(`wsSend(14, null, ${js(b64([1, 2]))})`);
    await r.until((ev) => r.of(14).some((e) => e.t === "ws-close"));
    assert.deepEqual(r.of(14).map((e) => e.t), ["ws-open", "ws-close"]);
    assert.equal(r.of(14)[1].code, 4001);
    assert.equal(r.of(14)[1].opened, true);
    h.services.speech.control({ reset: true });
  });
});

describe("fetch", () => {
  let r;
  before(async () => {
    r = await openBridgePage(h, h.speech + "/robots.txt");
    await r.until((ev) => ev.some((e) => e.t === "ready"));
  });
  after(async () => r.page.close());

  test("a buffered fetch reports status, content type and body, with the page's cookies", async () => {
    await r.call(`fetch(20, ${js(h.speech + "/robots.txt")}, null, false)`);
    await r.until(() => r.done(20));
    assert.deepEqual(r.done(20), { t: "fetch-done", id: 20, status: 200, ct: "text/plain",
                                   cf: false, body: "User-agent: *\nDisallow: /api/\n" });

    await r.call(`fetch(21, ${js(h.speech + "/api/account")}, {}, false)`);
    await r.until(() => r.done(21));
    assert.equal(r.done(21).status, 401);

    const { cookies } = h.services.speech.control({ signIn: true });
    await h.context.addCookies(cookies.map((c) => ({ name: c.name, value: c.value, url: h.speech,
                                                     httpOnly: c.httpOnly, secure: true })));
    await r.call(`fetch(22, ${js(h.speech + "/api/account")}, {"method":"GET"}, false)`);
    await r.until(() => r.done(22));
    assert.equal(r.done(22).status, 200);
    assert.match(r.done(22).body, /acct-1/);
    // init wins over the defaults: without credentials the session is not sent.
    await r.call(`fetch(23, ${js(h.speech + "/api/account")}, {"credentials":"omit"}, false)`);
    await r.until(() => r.done(23));
    assert.equal(r.done(23).status, 401);
    await h.context.clearCookies();
  });

  test("a POST carries its method, headers and body", async () => {
    const init = { method: "POST", headers: { "content-type": "application/json", "x-test": "1" },
                   body: JSON.stringify({ a: "é" }) };
    await r.call(`fetch(24, ${js(h.speech + "/echo-me")}, ${js(init)}, false)`);
    await r.until(() => r.done(24));
    assert.equal(r.done(24).status, 404);
    const req = h.services.speech.log.requests.find((q) => q.path === "/echo-me");
    assert.equal(req.method, "POST");
    assert.equal(req.headers["x-test"], "1");
    assert.equal(req.body, '{"a":"é"}');
    assert.equal(req.headers["cache-control"], "no-cache");
  });

  test("cf-mitigated marks a challenge whatever the status", async () => {
    const svc = h.services.speech;
    svc.control({ rule: { path: "/challenge-403", status: 403,
                          headers: { "content-type": "text/html", "cf-mitigated": "challenge" }, body: "<html>" } });
    svc.control({ rule: { path: "/challenge-200", status: 200, headers: { "cf-mitigated": "challenge" } } });
    await r.call(`fetch(30, ${js(h.speech + "/challenge-403")}, null, false)`);
    await r.call(`fetch(31, ${js(h.speech + "/challenge-200")}, null, true)`);
    await r.call(`fetch(32, ${js(h.speech + "/robots.txt")}, null, false)`);
    await r.until(() => r.done(30) && r.done(31) && r.done(32));
    assert.deepEqual(r.done(30), { t: "fetch-done", id: 30, status: 403, ct: "text/html", cf: true, body: "<html>" });
    assert.equal(r.done(31).cf, true);
    assert.equal(r.done(32).cf, false);
    svc.control({ reset: true });
  });

  test("a failed request ends with one fetch-done of status 0", async () => {
    await r.call(`fetch(33, "https://speech.localhost:1/", null, false)`);
    await r.call(`fetch(34, "https://speech.localhost:1/", null, true)`);
    await r.until(() => r.done(33) && r.done(34));
    for (const id of [33, 34])
      assert.deepEqual(r.of(id), [{ t: "fetch-done", id, status: 0, ct: "", cf: false, body: "" }]);
  });
});

describe("streamed fetch", () => {
  let r;
  before(async () => {
    r = await openBridgePage(h, h.speech + "/robots.txt");
    await r.until((ev) => ev.some((e) => e.t === "ready"));
  });
  after(async () => r.page.close());

  const expected = (n) => Buffer.from(Array.from({ length: n }, (_, i) => i % 251));
  const bytesOf = (id) => Buffer.concat(r.of(id).filter((e) => e.t === "fetch-chunk")
                                          .map((e) => Buffer.from(e.b64, "base64")));

  test("chunks arrive in order, then fetch-done with an empty body", async () => {
    await r.call(`fetch(40, ${js(h.speech + "/__fake/stream?bytes=100001&chunk=7777&interval=2")}, null, true)`);
    await r.until(() => r.done(40));
    const got = r.of(40);
    assert.ok(got.length >= 2);
    assert.ok(got.slice(0, -1).every((e) => e.t === "fetch-chunk" && e.b64.length > 0));
    assert.deepEqual(got.at(-1), { t: "fetch-done", id: 40, status: 200,
                                   ct: "application/octet-stream", cf: false, body: "" });
    assert.ok(bytesOf(40).equals(expected(100001)));
  });

  test("a large single chunk survives the base64 conversion", async () => {
    await r.call(`fetch(41, ${js(h.speech + "/__fake/stream?bytes=300000&chunk=300000")}, null, true)`);
    await r.until(() => r.done(41));
    assert.ok(bytesOf(41).equals(expected(300000)));
  });

  test("a streamed 401 gives no chunk and one fetch-done with the status and body", async () => {
    await r.call(`fetch(42, ${js(h.speech + "/api/account")}, null, true)`);
    await r.until(() => r.done(42));
    await sleep(100);
    assert.equal(r.of(42).length, 1);
    assert.equal(r.done(42).status, 401);
    assert.equal(r.done(42).ct, "application/json");
    assert.match(r.done(42).body, /signed out/);
  });

  test("abort: at most one more chunk, then fetch-done", async () => {
    await r.call(`fetch(43, ${js(h.speech + "/__fake/stream?bytes=5000&chunk=100&interval=40")}, null, true)`);
    await r.until(() => r.of(43).some((e) => e.t === "fetch-chunk"));
    const before = r.of(43).length;
    await r.call("abort(43)");
    await r.call("abort(43)");
    await r.call("abort(12345)");
    await r.until(() => r.done(43));
    const got = r.of(43);
    assert.ok(got.length - 1 - before <= 1, `chunks after abort: ${got.length - 1 - before}`);
    assert.deepEqual(got.at(-1), { t: "fetch-done", id: 43, status: 200,
                                   ct: "application/octet-stream", cf: false, body: "" });
    await sleep(300);
    assert.equal(r.of(43).length, got.length);
  });

  test("a connection lost mid-stream ends with status 0 after the chunks", async () => {
    await r.call(`fetch(44, ${js(h.speech + "/__fake/stream?bytes=100000&chunk=1000&interval=5&destroyAfter=3000")}, null, true)`);
    await r.until(() => r.done(44));
    assert.deepEqual(r.done(44), { t: "fetch-done", id: 44, status: 0, ct: "", cf: false, body: "" });
    assert.equal(r.of(44).filter((e) => e.t === "fetch-done").length, 1);
  });
});

describe("cookies", () => {
  test("readable cookies are URI-decoded; HTTP-only and missing ones read as empty", async () => {
    const r = await openBridgePage(h, h.speech + "/robots.txt");
    await r.until((ev) => ev.some((e) => e.t === "ready"));
    const set = async (name, value, httponly) =>
      r.call(`fetch(0, ${js(`${h.speech}/__fake/set-cookie?name=${name}&value=${encodeURIComponent(value)}${httponly ? "&httponly=1" : ""}`)}, null, false)`);
    await set("lastActiveOrgX", "wrong");
    await set("lastActiveOrg", "org-1234-abcd");
    await set("enc", "a%20b%2Fc%C3%A9");
    await set("secret", "hidden", true);
    await set("bad", "%E0%A4%A");
    await r.until((ev) => ev.filter((e) => e.t === "fetch-done" && e.id === 0).length === 5);

    const cases = [[50, "lastActiveOrg", "org-1234-abcd"], [51, "enc", "a b/cé"],
                   [52, "secret", ""], [53, "missing", ""], [54, "lastActive", ""]];
    for (const [id, name] of cases) await r.call(`cookie(${id}, ${js(name)})`);
    // An undecodable value answers nothing; the events after it still flow.
    await r.call(`cookie(55, "bad")`).catch(() => {});
    await r.call(`cookie(56, "enc")`);
    await r.until(() => r.done(56));
    for (const [id, , value] of cases)
      assert.deepEqual(r.done(id), { t: "fetch-done", id, status: 200, ct: "text/plain", cf: false, body: value });
    assert.equal(r.done(55), undefined);
    await r.page.close();
  });
});

describe("event delivery", () => {
  test("one invoke at a time, in order; a failed delivery does not stop the queue", async () => {
    const r = await openBridgePage(h, h.speech + "/robots.txt", {
      delayMs: 20,
      fail: (ev) => ev.id === 61,
    });
    await r.until((ev) => ev.some((e) => e.t === "ready"));
    for (const id of [60, 61, 62, 63]) await r.call(`cookie(${id}, "none")`);
    await r.call(`fetch(64, ${js(h.speech + "/robots.txt")}, null, false)`);
    await r.until(() => r.done(64));
    assert.deepEqual(r.events.map((e) => e.id ?? e.t), ["ready", 60, 61, 62, 63, 64]);
    assert.equal(r.stats.maxActive, 1);
    assert.ok(r.stats.calls.every((c) => c === "bridge_event"));
    await r.page.close();
  });
});
