// The fake services themselves, driven by plain Node clients: what later tests rely on them for.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { pcmBytes, ttsReferencePcm } from "../../fakes/voice.js";
import { cookieHeader, dpopCaller, start, until } from "./client.js";

let c;
before(async () => (c = await start()));
after(async () => c?.s.close());

// The three signed-out answers a service can be switched to, as the program must tell them apart.
const SIGNED_OUT = [
  ["401", 401, /json/, undefined],
  ["403", 403, /json/, undefined],
  ["challenge", 403, /html/, "challenge"],
];

describe("speech service", () => {
  test("account check follows the session, the account mode or a rule", async () => {
    const { s, request } = c;
    const account = s.endpoints.speech_origin + "/api/account";
    assert.equal((await request(account)).status, 401);
    const { cookies } = s.speech.control({ signIn: true });
    assert.deepEqual(cookies.map((x) => [x.name, x.httpOnly]), [["sessionKey", true], ["lastActiveOrg", false]]);
    const signedIn = { headers: { cookie: cookieHeader(cookies) } };
    assert.equal((await request(account, signedIn)).status, 200);
    for (const [mode, status, type, mitigated] of SIGNED_OUT) {
      s.speech.control({ settings: { accountMode: mode } });
      const r = await request(account, signedIn);
      assert.deepEqual([r.status, r.headers["cf-mitigated"]], [status, mitigated], mode);
      assert.match(r.headers["content-type"], type);
    }
    s.speech.control({ settings: { accountMode: "session" } });
    s.speech.control({ rule: { path: "/api/account", status: 403, headers: { "cf-mitigated": "challenge" }, times: 1 } });
    assert.equal((await request(account, signedIn)).status, 403);
    assert.equal((await request(account, signedIn)).status, 200);
    s.speech.control({ reset: true });
    assert.equal((await request(account, signedIn)).status, 401);
  });

  test("the login form signs in with cookies", async () => {
    const r = await c.request(c.s.endpoints.speech_origin + "/login", { method: "POST", body: "email=a" });
    assert.equal(r.status, 303);
    const set = r.headers["set-cookie"].join("\n");
    assert.match(set, /sessionKey=sess_[^;]+; Path=\/; Secure; HttpOnly/);
    assert.match(set, /lastActiveOrg=0a1b2c3d-org-test; Path=\/; Secure; SameSite=Lax/);
  });

  test("speech-to-text socket: session required, frames recorded, scripted transcripts", async () => {
    const { s, socket } = c;
    const url = s.endpoints.speech_origin.replace("https:", "wss:") +
      "/api/ws/speech_to_text/voice_stream?language=en";
    assert.equal((await socket(url)).status, 401);
    const { cookies } = s.speech.control({ signIn: true });
    s.speech.control({ settings: { stt: { transcripts: [{ afterFrames: 2, message: { type: "TranscriptInterim", data: "he" } }] } } });
    const { ws, messages } = await socket(url, [], { cookie: cookieHeader(cookies) });
    const closed = new Promise((r) => ws.on("close", (code) => r(code)));
    ws.send(Buffer.alloc(3200, 1));
    ws.send(Buffer.alloc(3200, 2));
    await until(() => messages.length === 1);
    ws.send(JSON.stringify({ type: "CloseStream" }));
    assert.equal(await closed, 1000);
    assert.deepEqual(messages.map((m) => m.type), ["TranscriptInterim", "TranscriptText", "TranscriptEndpoint"]);
    const rec = s.speech.log.sockets.at(-1);
    assert.equal(rec.query.language, "en");
    assert.deepEqual(rec.frames.map((f) => f.length ?? f.text), [3200, 3200, '{"type":"CloseStream"}']);
    s.speech.control({ reset: true });
  });
});

describe("voice service", () => {
  let caller;
  const origin = () => c.s.endpoints.voice_console_origin;
  before(async () => (caller = await dpopCaller(c)));

  test("the sign-in form ends on the console with a cookie for every voice host", async () => {
    const { s, request } = c;
    const signIn = (redirect) => request(s.endpoints.voice_accounts_origin + "/sign-in", {
      method: "POST", body: "email=a&redirect=" + encodeURIComponent(redirect) });
    const r = await signIn(origin() + "/home?tab=1");
    assert.equal(r.status, 303);
    assert.equal(r.headers.location, origin() + "/home?tab=1");
    const [cookie] = r.headers["set-cookie"];
    assert.match(cookie, /^sso=sess_[^;]+; Domain=voice\.localhost; Path=\/; Secure; HttpOnly/);
    // Anywhere but the console is not followed.
    assert.equal((await signIn("https://other.localhost/steal")).headers.location, origin() + "/");
    // The cookie is a session on the console.
    caller.cookies = [{ name: "sso", value: cookie.match(/^sso=([^;]+)/)[1] }];
    assert.equal((await caller.tokenRequest()).status, 200);
    const form = await request(s.endpoints.voice_accounts_origin + "/sign-in?redirect=" +
                               encodeURIComponent(origin() + '/"><b>'));
    assert.match(form.body.toString(), /value="https:\/\/console[^"]*\/&#34;&#62;&#60;b&#62;"/);
    s.voice.control({ reset: true });
  });

  test("tokens: signed-out answers by mode, bound to the proof key", async () => {
    const { s } = c;
    caller.cookies = [];
    assert.equal((await caller.tokenRequest()).status, 401);
    caller.cookies = s.voice.control({ signIn: true }).cookies;
    assert.equal(caller.cookies[0].domain, "voice.localhost");
    for (const [mode, status, type, mitigated] of SIGNED_OUT) {
      s.voice.control({ settings: { tokenMode: mode } });
      const r = await caller.tokenRequest();
      assert.deepEqual([r.status, r.headers["cf-mitigated"]], [status, mitigated], mode);
      assert.match(r.headers["content-type"], type);
    }
    s.voice.control({ settings: { tokenMode: "session" } });
    const access = await caller.token();
    const model = { session: { model: "grok-voice-think-fast-2.0" } };
    assert.equal((await caller.call("/v1/realtime/client_secrets", access, model)).status, 200);
    const stranger = await dpopCaller(c);
    const url = origin() + "/v1/realtime/client_secrets";
    const cases = [
      [{ proof: await stranger.proof(url, access) }, /proof key is not the token's key/],
      [{ proofOverrides: { htu: origin() + "/v1/tts" } }, /htu mismatch/],
      [{ proofOverrides: { ath: "x" } }, /ath mismatch/],
      [{ proofOverrides: { htm: "GET" } }, /htm mismatch/],
      [{ proofOverrides: { iat: 1000 } }, /iat/],
    ];
    for (const [how, why] of cases) {
      const r = await caller.call("/v1/realtime/client_secrets", access, model, how);
      assert.equal(r.status, 401);
      assert.match(s.voice.log.requests.at(-1).dpop, why);
    }
    s.voice.control({ revokeTokens: true });
    assert.equal((await caller.call("/v1/tts", access, {})).status, 401);
    assert.equal(s.voice.log.requests.at(-1).dpop, "unknown access token");
  });

  test("speech synthesis: scripted PCM, logged requests, faults per request", async () => {
    const { s } = c;
    s.voice.control({ reset: true });
    caller.cookies = s.voice.control({ signIn: true }).cookies;
    const access = await caller.token();
    s.voice.control({ settings: { tts: { totalBytes: 4801, chunkBytes: 1000,
      byRequest: { 1: { status: 401 }, 3: { status: 429 }, 4: { destroyAfterBytes: 2000 } } } } });
    const tts = (text) => caller.call("/v1/tts", access, { text, voice_id: "eve" },
                                      { headers: { "x-cluster": "https://us-east-1.api.test" } });
    assert.equal((await tts("one")).status, 401);
    const ok = await tts("two");
    assert.equal(ok.status, 200);
    assert.equal(ok.headers["content-type"], "audio/pcm");
    assert.ok(ok.body.equals(pcmBytes(4801)));
    assert.equal((await tts("three")).status, 429);
    await assert.rejects(tts("four"));
    assert.equal((await tts("five")).status, 200);
    const logged = s.voice.log.requests.filter((r) => r.path === "/v1/tts").map((r) => r.tts);
    assert.deepEqual(logged.map((t) => [t.request, t.body.text, t.bytes]),
                     [[1, "one", 0], [2, "two", 4801], [3, "three", 0], [4, "four", 2000], [5, "five", 4801]]);
    assert.equal(logged[1].cluster, "https://us-east-1.api.test");
    s.voice.control({ reset: true });
  });

  test("speech synthesis speaks the text with espeak-ng, paced, as the reference renders it", async () => {
    const { s } = c;
    s.voice.control({ reset: true, settings: { tts: { source: "espeak", chunkBytes: 4001, pace: 4 } } });
    caller.cookies = s.voice.control({ signIn: true }).cookies;
    const text = "hello world";
    const reference = await ttsReferencePcm(text);
    assert.ok(reference.length > 24000, "about a second of speech");
    const began = Date.now();
    const r = await caller.call("/v1/tts", await caller.token(), { text });
    const took = Date.now() - began;
    assert.equal(r.status, 200);
    assert.ok(r.body.equals(reference));
    // Four times real time: 48000 bytes a second of audio take a quarter second.
    const expected = (reference.length / 48000 / 4) * 1000;
    assert.ok(took >= expected * 0.8, `${took} ms for ${expected} ms`);
    assert.ok(r.arrivals.length > 1, "streamed in blocks");
  });
});
