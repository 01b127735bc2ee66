// The bridge through the program's own WebKitGTK pages (real shell, start-up routine, command
// router and bridge client) against the fake services over HTTPS and WSS.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { existsSync } from "node:fs";
import { startServices } from "../../fakes/services.js";
import { recordSecrets } from "../secrets/secrets.js";
import { startInSession } from "./session.js";

let services;
let secrets;
before(async () => {
  services = await startServices();
  secrets = recordSecrets(services);
  // A page of the service whose own script looks for the relay and the message handler and
  // tries to report an event, then tells the fake what it saw.
  services.speech.route("GET", "/probe", ({ res }) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>probe</title><script>
      (async () => {
        const seen = { relay: typeof window.__kivo, api: typeof window.kivo,
                       line: typeof window.__kivoLine,
                       handler: !!(window.webkit && window.webkit.messageHandlers &&
                                   window.webkit.messageHandlers.kivo) };
        try {
          await window.webkit.messageHandlers.kivo.postMessage(
            JSON.stringify({ invoke: "bridge_event", args: { ev: { t: "ws-msg", id: 1, text: "forged" } } }));
          seen.posted = "delivered";
        } catch (e) { seen.posted = "failed"; }
        await fetch("/probe-report", { method: "POST", body: JSON.stringify(seen) });
      })();
    </script>`);
  });
  services.speech.route("POST", "/probe-report", ({ res }) => {
    res.writeHead(204);
    res.end();
  });
});
after(async () => services?.close());

const bytes = (n) => Buffer.from(Array.from({ length: n }, (_, i) => i % 251));

describe("the kivo program", () => {
  test("both bridge pages report ready at start-up over their direct lines; no cookie value reaches the diagnostics", async () => {
    // The pages' first answers leave a signed-in profile, as a finished sign-in would.
    for (const service of [services.speech, services.voice]) {
      const { cookies } = service.control({ signIn: true });
      service.control({ rule: { path: "/robots.txt", status: 200, times: 1,
                                headers: { "content-type": "text/plain",
                                           "set-cookie": cookies.map((c) => c.header) } } });
    }
    const s = startInSession(process.env.KIVO_BINARY, services);
    let ok = false;
    try {
      await s.logged(`kivo: bridge page Started ${services.endpoints.speech_origin}/robots.txt`);
      for (const name of ["Claude", "Xai"]) {
        await s.logged(`kivo: bridge ${name} ready`);
        await s.logged(`kivo: bridge ${name} reports over its direct line`);
      }
      assert.ok(services.speech.log.requests.some((r) => r.path === "/robots.txt"));
      assert.ok(services.voice.log.requests.some((r) => r.path === "/robots.txt"));
      assert.ok(existsSync(s.debugLogFile), "no debug.log");
      ok = true;
    } finally {
      // The leak check only after a run that went through, so that it never hides the failure.
      await s.stop(ok ? { secrets: secrets() } : {});
    }
  });
});

describe("the bridge client in WebKitGTK", () => {
  let s;
  before(async () => {
    s = startInSession(process.env.KIVO_BRIDGE_DRIVER, services);
  });
  after(async () => {
    if (!s) return;
    s.child.stdin.write(JSON.stringify({ op: "quit" }) + "\n");
    const timer = setTimeout(() => s.stop(), 10000);
    await s.exited;
    clearTimeout(timer);
    // The session cookies and organisation the relay carried, the frames it echoed: none of it
    // in the driver's diagnostics.
    await s.stop({ secrets: secrets() });
  });

  test("both pages get ready", async () => {
    assert.deepEqual(await s.request({ op: "wait_ready", kind: "claude" }), { ready: true });
    assert.deepEqual(await s.request({ op: "wait_ready", kind: "xai" }), { ready: true });
  });

  test("buffered fetch carries the profile's cookies; the cookie read sees readable ones", async () => {
    const origin = services.endpoints.speech_origin;
    let r = await s.request({ op: "fetch", kind: "claude", url: origin + "/api/account" });
    assert.equal(r.status, 401);
    assert.equal(r.ct, "application/json");
    r = await s.request({ op: "fetch", kind: "claude", url: origin + "/__fake/sign-in" });
    assert.equal(r.status, 200);
    r = await s.request({ op: "fetch", kind: "claude", url: origin + "/api/account" });
    assert.equal(r.status, 200);
    assert.match(r.body, /acct-1/);
    assert.deepEqual(await s.request({ op: "cookie", kind: "claude", name: "lastActiveOrg" }),
                     { value: services.speech.settings.org });
    assert.deepEqual(await s.request({ op: "cookie", kind: "claude", name: "sessionKey" }),
                     { value: "" });

    services.speech.control({ rule: { path: "/challenged", status: 403,
                                      headers: { "cf-mitigated": "challenge", "content-type": "text/html" } } });
    r = await s.request({ op: "fetch", kind: "claude", url: origin + "/challenged",
                          init: { method: "POST", headers: { "x-test": "yes" }, body: "b" } });
    assert.deepEqual(r, { status: 403, ct: "text/html", cf: true, body: "" });
    const req = services.speech.log.requests.find((q) => q.path === "/challenged");
    assert.equal(req.method, "POST");
    assert.equal(req.headers["x-test"], "yes");
    assert.match(req.headers.origin, /^https:\/\/speech\.localhost:/);
  });

  test("socket echo of binary frames", async () => {
    const url = services.endpoints.voice_console_origin.replace("https:", "wss:") + "/__fake/echo";
    const frames = [Buffer.from("héllo ✓"), Buffer.from([0x41, 0xff]), bytes(3200)];
    const r = await s.request({ op: "echo", kind: "xai", url, protocols: ["p.one"],
                                frames: frames.map((f) => f.toString("base64")) });
    assert.equal(r.events[0].t, "open");
    const texts = r.events.filter((e) => e.t === "msg").map((e) => e.text);
    assert.deepEqual(texts.slice(0, 2), ["héllo ✓", "A\ufffd"]);
    assert.equal(texts.length, 3);
    const rec = services.voice.log.sockets.find((x) => x.path === "/__fake/echo");
    assert.deepEqual(rec.frames.map((f) => f.b64), frames.map((f) => f.toString("base64")));
    assert.equal(rec.protocol, "p.one");
    // Dropping the handle closed the socket in the page.
    for (let i = 0; i < 50 && !rec.close; i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(rec.close, "socket not closed");
  });

  test("streamed fetch and abort", async () => {
    const origin = services.endpoints.speech_origin;
    let r = await s.request({ op: "stream", kind: "claude",
                              url: origin + "/__fake/stream?bytes=48001&chunk=4800&interval=5" });
    assert.ok(Buffer.from(r.bytes, "base64").equals(bytes(48001)));
    assert.deepEqual(r.done, { status: 200, ct: "application/octet-stream", cf: false, body: "" });
    assert.equal(r.stream_routes, 0);

    r = await s.request({ op: "stream", kind: "claude", abortAfter: 2,
                          url: origin + "/__fake/stream?bytes=100000&chunk=1000&interval=50" });
    assert.equal(r.aborted, true);
    // A chunk the relay had already queued when the driver aborted still arrives (on a busy
    // machine the driver can take longer than the 50 ms between chunks); the stream never ends
    // with its final answer.
    assert.ok(r.chunks >= 2 && r.chunks < 100, `chunks: ${r.chunks}`);
    assert.equal(r.done, null);
    assert.equal(r.stream_routes, 0);

    // A refused stream carries its error body in the final answer, with no chunk.
    services.speech.control({ rule: { path: "/denied", status: 401, body: "nope",
                                      headers: { "content-type": "text/plain" } } });
    r = await s.request({ op: "stream", kind: "claude", url: origin + "/denied" });
    assert.equal(r.chunks, 0);
    assert.deepEqual(r.done, { status: 401, ct: "text/plain", cf: false, body: "nope" });
  });

  test("the service page's own script sees neither the relay nor the handler", async () => {
    const origin = services.endpoints.speech_origin;
    await s.request({ op: "navigate", kind: "claude", url: origin + "/probe" });
    let report;
    for (let i = 0; i < 100 && !report; i++) {
      report = services.speech.log.requests.find((q) => q.path === "/probe-report");
      if (!report) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(report, "the probe page never reported");
    assert.deepEqual(JSON.parse(report.body),
                     { relay: "undefined", api: "undefined", line: "undefined", handler: false,
                       posted: "failed" });
    // The relay itself still works in its own world on that page.
    const r = await s.request({ op: "cookie", kind: "claude", name: "lastActiveOrg" });
    assert.equal(r.value, services.speech.settings.org);
  });

  test("after a reload the page is ready again, over its direct line", async () => {
    const readyLines = () => s.log().split("\n").filter((l) => l.endsWith("reports over its direct line")).length;
    const before = readyLines();
    assert.deepEqual(await s.request({ op: "reload", kind: "claude" }), { ready: true });
    assert.deepEqual(await s.request({ op: "reload", kind: "xai" }), { ready: true });
    assert.equal(readyLines(), before + 2);
    const r = await s.request({ op: "fetch", kind: "xai",
                                url: services.endpoints.voice_console_origin + "/robots.txt" });
    assert.equal(r.status, 200);
  });
});
