// Plain Node clients of the fake services for their self-tests: HTTPS requests and sockets that
// trust the run's test CA and resolve every *.localhost name to loopback, and a DPoP caller.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import https from "node:https";
import { exportJWK, generateKeyPair, SignJWT } from "jose";
import WebSocket from "ws";
import { startServices } from "../../fakes/services.js";

const lookup = (host, opts, cb) =>
  opts && opts.all ? cb(null, [{ address: "127.0.0.1", family: 4 }]) : cb(null, "127.0.0.1", 4);

export async function start() {
  const s = await startServices();
  const agent = new https.Agent({ ca: s.ca, lookup });

  function request(url, { method = "GET", headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
      const req = https.request(url, { method, headers, agent }, (res) => {
        const chunks = [];
        const arrivals = [];
        res.on("data", (c) => {
          chunks.push(c);
          arrivals.push({ at: Date.now(), length: c.length });
        });
        res.on("error", reject);
        res.on("aborted", () => reject(new Error("response aborted")));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers,
                                      body: Buffer.concat(chunks), arrivals }));
      });
      req.on("error", reject);
      req.end(body);
    });
  }

  // Resolves {ws, messages} once open, or {status} when the upgrade is refused.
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

  return { s, request, socket };
}

export const until = async (pred, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 10)))
    if (pred()) return;
  throw new Error("condition never held");
};

export const cookieHeader = (cookies) => cookies.map((c) => `${c.name}=${c.value}`).join("; ");

// A proof-of-possession key and calls made with it on the voice console, as the program makes them.
export async function dpopCaller({ s, request }) {
  const key = await generateKeyPair("ES256");
  const jwk = await exportJWK(key.publicKey);
  const origin = s.endpoints.voice_console_origin;
  const caller = {
    origin,
    cookies: [],
    proof(url, access, overrides = {}) {
      return new SignJWT({
        htm: "POST", htu: url, iat: Math.floor(Date.now() / 1000),
        jti: randomBytes(16).toString("base64url"),
        ath: createHash("sha256").update(access).digest("base64url"), ...overrides,
      }).setProtectedHeader({ alg: "ES256", typ: "dpop+jwt", jwk }).sign(key.privateKey);
    },
    tokenRequest() {
      return request(origin + "/v1/dpop/token", {
        method: "POST",
        headers: { "content-type": "application/json", cookie: cookieHeader(caller.cookies) },
        body: JSON.stringify({ jwk: { crv: jwk.crv, kty: jwk.kty, x: jwk.x, y: jwk.y } }),
      });
    },
    async token() {
      const r = await caller.tokenRequest();
      assert.equal(r.status, 200);
      return JSON.parse(r.body).access_token;
    },
    async call(path, access, body, { proofOverrides, headers = {}, proof } = {}) {
      const url = origin + path;
      return request(url, {
        method: "POST",
        headers: { authorization: "DPoP " + access,
                   dpop: proof ?? (await caller.proof(url, access, proofOverrides)),
                   "content-type": "application/json", ...headers },
        body: JSON.stringify(body),
      });
    },
    async clientSecret(access) {
      const r = await caller.call("/v1/realtime/client_secrets", access,
                                  { session: { model: "grok-voice-think-fast-2.0" } });
      assert.equal(r.status, 200);
      return JSON.parse(r.body).value;
    },
  };
  return caller;
}
