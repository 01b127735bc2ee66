// The program's DPoP proofs checked without trusting its own verifier: `jose` verifies each ES256
// signature, the texts are read member by member, and the fake voice service accepts a token
// request and a client-secret call made of exactly what the program would send.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import https from "node:https";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { calculateJwkThumbprint, decodeProtectedHeader, EmbeddedJWK, jwtVerify } from "jose";
import { startServices } from "../../fakes/services.js";

let s;
let agent;
let tool;
const lookup = (host, opts, cb) =>
  opts && opts.all ? cb(null, [{ address: "127.0.0.1", family: 4 }]) : cb(null, "127.0.0.1", 4);

// One request line to the program, one answer line back.
let pending = [];
function ask(request) {
  return new Promise((resolve) => {
    pending.push(resolve);
    tool.stdin.write(JSON.stringify(request) + "\n");
  });
}

before(async () => {
  s = await startServices();
  agent = new https.Agent({ ca: s.ca, lookup });
  tool = spawn(process.env.KIVO_PROOF_TOOL, [s.endpoints.voice_console_origin], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  createInterface({ input: tool.stdout }).on("line", (l) => pending.shift()(JSON.parse(l)));
});
after(async () => {
  tool?.stdin.end();
  await s?.close();
});

function request(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, agent }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const b64url = (buf) => Buffer.from(buf).toString("base64url");
const part = (jws, i) => Buffer.from(jws.split(".")[i], "base64url").toString("utf8");

// An r || s signature rewritten as DER, as a signer that forgot the JWS form would send it.
function toDer(raw) {
  const int = (b) => {
    let i = 0;
    while (i < b.length - 1 && b[i] === 0) i++;
    b = b.subarray(i);
    if (b[0] & 0x80) b = Buffer.concat([Buffer.from([0]), b]);
    return Buffer.concat([Buffer.from([0x02, b.length]), b]);
  };
  const body = Buffer.concat([int(raw.subarray(0, 32)), int(raw.subarray(32))]);
  return Buffer.concat([Buffer.from([0x30, body.length]), body]);
}

test("token request and proofs: exact texts, jose verification, accepted by the service", async () => {
  // The token request: exactly {"jwk":{crv,kty,x,y}} in that order, and nothing else.
  const tokenOptions = await ask({ op: "token_request" });
  assert.deepEqual(Object.keys(tokenOptions), ["body", "headers", "method"]);
  assert.deepEqual(tokenOptions.headers, { "content-type": "application/json" });
  const jwk = JSON.parse(tokenOptions.body).jwk;
  assert.deepEqual(Object.keys(jwk), ["crv", "kty", "x", "y"]);
  assert.equal(tokenOptions.body, JSON.stringify({ jwk: { crv: "P-256", kty: "EC", x: jwk.x, y: jwk.y } }));
  assert.equal(jwk.x.length, 43);
  assert.equal(jwk.y.length, 43);

  // The fake binds a token to that key's thumbprint.
  const { cookies } = s.voice.control({ signIn: true });
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join("; ");
  const origin = s.endpoints.voice_console_origin;
  const tokenAnswer = await request(origin + "/v1/dpop/token", {
    method: tokenOptions.method, headers: { ...tokenOptions.headers, cookie }, body: tokenOptions.body,
  });
  assert.equal(tokenAnswer.status, 200);
  const access = JSON.parse(tokenAnswer.body).access_token;

  const path = "/v1/realtime/client_secrets";
  const body = { session: { model: "grok-voice-think-fast-2.0" } };
  const jtis = new Set();
  for (let i = 0; i < 3; i++) {
    const options = await ask({ op: "authorized_init", path, token: access, body });
    const proof = options.headers.dpop;
    assert.equal(options.headers.authorization, "DPoP " + access);

    // Independent checks of the texts.
    assert.equal(part(proof, 0),
      JSON.stringify({ alg: "ES256", jwk: { crv: "P-256", kty: "EC", x: jwk.x, y: jwk.y }, typ: "dpop+jwt" }));
    const claims = JSON.parse(part(proof, 1));
    assert.deepEqual(Object.keys(claims), ["ath", "htm", "htu", "iat", "jti"]);
    assert.equal(claims.ath, createHash("sha256").update(access).digest("base64url"));
    assert.equal(claims.htm, "POST");
    assert.equal(claims.htu, origin + path);
    assert.ok(Number.isInteger(claims.iat) && Math.abs(claims.iat - Date.now() / 1000) < 60);
    assert.match(claims.jti, /^[A-Za-z0-9_-]{22}$/);
    jtis.add(claims.jti);
    const sig = proof.split(".")[2];
    assert.equal(sig.length, 86);

    // jose verifies the signature with the embedded key; the same signature as DER is refused.
    const { protectedHeader } = await jwtVerify(proof, EmbeddedJWK, { typ: "dpop+jwt", algorithms: ["ES256"] });
    assert.equal(await calculateJwkThumbprint(protectedHeader.jwk), await calculateJwkThumbprint(jwk));
    const der = proof.split(".").slice(0, 2).join(".") + "." + b64url(toDer(Buffer.from(sig, "base64url")));
    await assert.rejects(jwtVerify(der, EmbeddedJWK, { algorithms: ["ES256"] }));
    assert.equal(decodeProtectedHeader(proof).alg, "ES256");

    // The service accepts exactly these options.
    const answer = await request(origin + path, {
      method: options.method, headers: { ...options.headers, cookie }, body: options.body,
    });
    assert.equal(answer.status, 200, answer.body);
    assert.equal(s.voice.log.requests.at(-1).dpop, "ok");
    assert.ok(JSON.parse(answer.body).value);
  }
  assert.equal(jtis.size, 3);
});
