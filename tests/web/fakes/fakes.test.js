// The fake services themselves, driven by plain Node clients: what later tests rely on them for.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import https from "node:https";
import { after, before, describe, test } from "node:test";
import { exportJWK, generateKeyPair, SignJWT } from "jose";
import WebSocket from "ws";
import { startServices } from "../../fakes/services.js";
import { pcmBytes } from "../../fakes/voice.js";

let s;
let agent;
const lookup = (host, opts, cb) =>
  opts && opts.all ? cb(null, [{ address: "127.0.0.1", family: 4 }]) : cb(null, "127.0.0.1", 4);

before(async () => {
  s = await startServices();
  agent = new https.Agent({ ca: s.ca, lookup });
});
after(async () => s?.close());

function request(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, agent }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers,
                                    body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

function socket(url, protocols, headers = {}) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, protocols, { ca: s.ca, lookup, headers });
    const messages = [];
    ws.on("message", (d) => messages.push(JSON.parse(d.toString())));
    ws.on("open", () => resolve({ ws, messages }));
    ws.on("unexpected-response", (req, res) => resolve({ status: res.statusCode }));
    ws.on("error", () => {});
  });
}
const until = async (pred, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 10)))
    if (pred()) return;
  throw new Error("condition never held");
};
const cookieHeader = (cookies) => cookies.map((c) => `${c.name}=${c.value}`).join("; ");

describe("speech service", () => {
  test("account check follows the session; rules answer instead", async () => {
    const account = s.endpoints.speech_origin + "/api/account";
    assert.equal((await request(account)).status, 401);
    const { cookies } = s.speech.control({ signIn: true });
    assert.deepEqual(cookies.map((c) => [c.name, c.httpOnly]), [["sessionKey", true], ["lastActiveOrg", false]]);
    assert.equal((await request(account, { headers: { cookie: cookieHeader(cookies) } })).status, 200);
    s.speech.control({ rule: { path: "/api/account", status: 403, headers: { "cf-mitigated": "challenge" }, times: 1 } });
    const challenged = await request(account, { headers: { cookie: cookieHeader(cookies) } });
    assert.equal(challenged.status, 403);
    assert.equal(challenged.headers["cf-mitigated"], "challenge");
    assert.equal((await request(account, { headers: { cookie: cookieHeader(cookies) } })).status, 200);
    s.speech.control({ reset: true });
  });

  test("the login form signs in with cookies", async () => {
    const r = await request(s.endpoints.speech_origin + "/login", { method: "POST", body: "email=a" });
    assert.equal(r.status, 303);
    const set = r.headers["set-cookie"].join("\n");
    assert.match(set, /sessionKey=sess_[^;]+; Path=\/; Secure; HttpOnly/);
    assert.match(set, /lastActiveOrg=0a1b2c3d-org-test; Path=\/; Secure; SameSite=Lax/);
  });

  test("speech-to-text socket: session required, frames recorded, scripted transcripts", async () => {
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
  let key;
  let jwk;
  let cookies;
  const origin = () => s.endpoints.voice_console_origin;
  before(async () => {
    key = await generateKeyPair("ES256");
    jwk = await exportJWK(key.publicKey);
  });

  async function proof(url, access, overrides = {}) {
    return new SignJWT({
      htm: "POST", htu: url, iat: Math.floor(Date.now() / 1000),
      jti: randomBytes(16).toString("base64url"),
      ath: createHash("sha256").update(access).digest("base64url"), ...overrides,
    }).setProtectedHeader({ alg: "ES256", typ: "dpop+jwt", jwk }).sign(key.privateKey);
  }
  async function getToken() {
    const r = await request(origin() + "/v1/dpop/token", {
      method: "POST", headers: { "content-type": "application/json", cookie: cookieHeader(cookies) },
      body: JSON.stringify({ jwk: { crv: jwk.crv, kty: jwk.kty, x: jwk.x, y: jwk.y } }),
    });
    assert.equal(r.status, 200);
    return JSON.parse(r.body).access_token;
  }
  async function call(path, access, body, proofOverrides) {
    const url = origin() + path;
    return request(url, {
      method: "POST",
      headers: { authorization: "DPoP " + access, dpop: await proof(url, access, proofOverrides),
                 "content-type": "application/json" },
      body: JSON.stringify(body),
    });
  }

  test("sign-in goes through the accounts host to a console session", async () => {
    const accounts = s.endpoints.voice_accounts_origin;
    const r = await request(accounts + "/sign-in", { method: "POST",
      body: "redirect=" + encodeURIComponent(encodeURIComponent(origin() + "/")) });
    assert.equal(r.status, 303);
    const cb = await request(r.headers.location);
    assert.equal(cb.status, 303);
    assert.equal(cb.headers.location, origin() + "/");
    assert.match(cb.headers["set-cookie"][0], /^sso=sess_/);
  });

  test("tokens need a session; proofs are checked", async () => {
    const signedOut = await request(origin() + "/v1/dpop/token", { method: "POST", body: "{}" });
    assert.equal(signedOut.status, 401);
    cookies = s.voice.control({ signIn: true }).cookies;
    const access = await getToken();
    const ok = await call("/v1/realtime/client_secrets", access, { session: { model: "grok-voice-think-fast-2.0" } });
    assert.equal(ok.status, 200);
    assert.match(JSON.parse(ok.body).value, /^cs_/);
    const cases = [
      [{ htu: origin() + "/v1/tts" }, /htu mismatch/],
      [{ ath: "x" }, /ath mismatch/],
      [{ htm: "GET" }, /htm mismatch/],
      [{ iat: 1000 }, /iat/],
    ];
    for (const [bad, why] of cases) {
      const r = await call("/v1/realtime/client_secrets", access, { session: { model: "grok-voice-think-fast-2.0" } }, bad);
      assert.equal(r.status, 401);
      assert.match(s.voice.log.requests.at(-1).dpop, why);
    }
    assert.equal((await call("/v1/tts", "tok_unknown", {})).status, 401);
  });

  test("speech synthesis streams the scripted PCM", async () => {
    const access = await getToken();
    s.voice.control({ settings: { tts: { totalBytes: 4801, chunkBytes: 1000 } } });
    const r = await call("/v1/tts", access, { text: "hi" });
    assert.equal(r.status, 200);
    assert.equal(r.headers["content-type"], "audio/pcm");
    assert.ok(r.body.equals(pcmBytes(4801)));
  });

  test("realtime socket: secret sub-protocol, first message, function-call answers", async () => {
    const access = await getToken();
    const secret = JSON.parse((await call("/v1/realtime/client_secrets", access,
      { session: { model: "grok-voice-think-fast-2.0" } })).body).value;
    const url = `wss://${s.endpoints.voice_api_host}/v1/realtime?model=grok-voice-think-fast-2.0`;
    assert.equal((await socket(url, ["xai-client-secret.nope"])).status, 401);
    s.voice.control({ settings: { realtime: { errors: ["Tool use is not supported"], replies: ["Xin chào"] } } });
    const { ws, messages } = await socket(url, ["xai-client-secret." + secret]);
    assert.equal(ws.protocol, "xai-client-secret." + secret);
    await until(() => messages.length === 1);
    assert.equal(messages[0].type, "conversation.created");
    ws.send(JSON.stringify({ type: "conversation.item.create", item: { type: "message", role: "user", content: [{ type: "input_text", text: "Hello" }] } }));
    ws.send(JSON.stringify({ type: "response.create" }));
    await until(() => messages.some((m) => m.type === "error"));
    ws.send(JSON.stringify({ type: "response.create" }));
    await until(() => messages.some((m) => m.type === "response.done"));
    const deltas = messages.filter((m) => m.type === "response.function_call_arguments.delta").map((m) => m.delta).join("");
    assert.deepEqual(JSON.parse(deltas), { text: "Xin chào" });
    ws.close();
  });
});
