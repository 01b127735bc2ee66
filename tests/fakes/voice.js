// The fake voice service: one server for the console, accounts and API host names. Console:
// bridge start page, access tokens bound to a proof key (DPoP), realtime client secrets and
// streamed speech synthesis. Accounts: the sign-in page. API host: the realtime socket.
//
// Every proof is checked with an independent JOSE library; a bad proof is answered 401 and the
// reason is logged in the request's entry (`entry.dpop`).
//
// Settings (control {"settings": {...}}):
//   marker                 the client-secret sub-protocol prefix (default "xai-client-secret.")
//   token.status/headers/body   fixed answer of /v1/dpop/token (else by session)
//   tts.totalBytes, tts.chunkBytes, tts.intervalMs   the PCM stream (24 kHz mono s16le sine)
//   tts.stallAfterBytes    stop sending (keep the response open) after this many bytes
//   tts.destroyAfterBytes  drop the connection after this many bytes
//   realtime.firstMessage  false: send nothing after the open
//   realtime.replies       queue of reply texts, one per response (default: the user's text)
//   realtime.mode          "function" (deliver_text call), "transcript" or "text"
//   realtime.errors        queue of error messages answered to response.create instead of a reply
//   realtime.silence       answer nothing to response.create
//   realtime.closeOnResponse  close with this code when response.create arrives
import { createHash } from "node:crypto";
import { calculateJwkThumbprint, EmbeddedJWK, jwtVerify } from "jose";
import { FakeService, sleep, token } from "./fake.js";

export const REALTIME_MODEL = "grok-voice-think-fast-2.0";

function defaults() {
  return {
    marker: "xai-client-secret.",
    token: null,
    tts: { totalBytes: 9601, chunkBytes: 2001, intervalMs: 5, stallAfterBytes: 0,
           destroyAfterBytes: 0 },
    realtime: { firstMessage: true, replies: [], mode: "function", errors: [], silence: false,
                closeOnResponse: 0 },
  };
}

// Deterministic PCM: a 440 Hz sine at 24 kHz, signed 16-bit little-endian, `n` bytes.
export function pcmBytes(n, offset = 0) {
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) {
    const byte = offset + i;
    const sample = Math.round(8000 * Math.sin((2 * Math.PI * 440 * (byte >> 1)) / 24000));
    const u = sample & 0xffff;
    out[i] = byte & 1 ? u >> 8 : u & 0xff;
  }
  return out;
}

function json(res, status, value, headers = {}) {
  res.writeHead(status, { "content-type": "application/json", ...headers });
  res.end(JSON.stringify(value));
}

export class VoiceService extends FakeService {
  constructor({ tls, hosts = {} }) {
    super({ name: "voice", tls, defaults });
    this.hosts = {
      console: hosts.console || "console.voice.localhost",
      accounts: hosts.accounts || "accounts.voice.localhost",
      api: hosts.api || "api.voice.localhost",
    };
    this.tokens = new Map(); // access token -> {jkt, session}
    this.secrets = new Set();
    this.seenJti = new Set();
    this.onReset = () => {
      this.tokens.clear();
      this.secrets.clear();
      this.seenJti.clear();
      this.codes.clear();
    };
    const c = { host: this.hosts.console };

    this.route("GET", "/robots.txt", ({ res }) => {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("User-agent: *\nDisallow:\n");
    }, c);
    this.route("GET", "/", ({ req, res }) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><title>Console</title><p>${this.session(req) ? "Signed in" : "Signed out"}</p>`);
    }, c);
    // The accounts host signs in, then hands a one-time code to the console, which sets its
    // own session cookie: no cookie crosses host names.
    this.codes = new Map();
    this.route("GET", "/sign-in", ({ url, res }) => {
      const redirect = url.searchParams.get("redirect") || "";
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title></head><body>
<form method="post" action="/sign-in"><input type="hidden" name="redirect" value="${encodeURIComponent(redirect)}">
<input name="email" value="user@example.test"><button id="sign-in" type="submit">Sign in</button></form></body></html>`);
    }, { host: this.hosts.accounts });
    this.route("POST", "/sign-in", ({ body, res, req }) => {
      const form = new URLSearchParams(body.toString("utf8"));
      const code = token("code_");
      this.codes.set(code, decodeURIComponent(form.get("redirect") || ""));
      const port = (req.headers.host || "").match(/:(\d+)$/)?.[1];
      const consoleOrigin = `https://${this.hosts.console}${port ? ":" + port : ""}`;
      res.writeHead(303, { location: `${consoleOrigin}/auth/callback?code=${code}` });
      res.end();
    }, { host: this.hosts.accounts });
    this.route("GET", "/auth/callback", ({ url, res }) => {
      const code = url.searchParams.get("code");
      if (!this.codes.has(code)) return json(res, 400, { error: "bad code" });
      const next = this.codes.get(code) || "/";
      this.codes.delete(code);
      res.writeHead(303, {
        location: next.startsWith("https://") || next.startsWith("/") ? next : "/",
        "set-cookie": this.signInCookies(this.newSession()).map((x) => x.header),
      });
      res.end();
    }, c);

    this.route("POST", "/v1/dpop/token", (ctx) => this.#token(ctx), c);
    this.route("POST", "/v1/realtime/client_secrets", (ctx) => this.#clientSecret(ctx), c);
    this.route("POST", "/v1/tts", (ctx) => this.#tts(ctx), c);

    this.socket("/v1/realtime", (ws, ctx, record) => this.#realtime(ws, ctx, record), {
      host: this.hosts.api,
      accept: ({ protocols, url }) => {
        const marker = this.settings.marker;
        const offered = protocols.find((p) => p.startsWith(marker));
        if (protocols.length !== 1 || !offered) return { status: 401 };
        if (!this.secrets.has(offered.slice(marker.length))) return { status: 401 };
        if (url.searchParams.get("model") !== REALTIME_MODEL) return { status: 400 };
        return { protocol: offered };
      },
    });
  }

  signInCookies(session) {
    return [{ name: "sso", value: session, httpOnly: true,
              header: `sso=${session}; Path=/; Secure; HttpOnly; SameSite=Lax` }];
  }

  #token({ req, res, body }) {
    const fixed = this.settings.token;
    if (fixed) {
      res.writeHead(fixed.status ?? 200, fixed.headers ?? { "content-type": "application/json" });
      return res.end(fixed.body ?? "{}");
    }
    const session = this.session(req);
    if (!session) return json(res, 401, { error: "unauthenticated" });
    let jwk;
    try {
      jwk = JSON.parse(body.toString("utf8")).jwk;
    } catch {
      return json(res, 400, { error: "body is not JSON" });
    }
    if (!jwk || jwk.kty !== "EC" || jwk.crv !== "P-256" || !jwk.x || !jwk.y)
      return json(res, 400, { error: "jwk must be an EC P-256 public key" });
    return calculateJwkThumbprint(jwk).then((jkt) => {
      const access = token("tok_");
      this.tokens.set(access, { jkt, session });
      json(res, 200, { access_token: access, token_type: "DPoP", expires_in: 300 });
    });
  }

  // Checks the authorization and dpop headers of an API call; the failure reason or null.
  async #checkProof({ req, url, entry }) {
    const auth = req.headers.authorization || "";
    if (!auth.startsWith("DPoP ")) return "no DPoP authorization";
    const access = auth.slice(5);
    const bound = this.tokens.get(access);
    if (!bound) return "unknown access token";
    const proof = req.headers.dpop;
    if (!proof) return "no dpop header";
    let verified;
    try {
      verified = await jwtVerify(proof, EmbeddedJWK, { typ: "dpop+jwt", algorithms: ["ES256"] });
    } catch (e) {
      return "proof signature: " + e.code;
    }
    const { payload, protectedHeader } = verified;
    if ((await calculateJwkThumbprint(protectedHeader.jwk)) !== bound.jkt)
      return "proof key is not the token's key";
    const htu = `https://${req.headers.host}${url.pathname}`;
    if (payload.htm !== req.method) return "htm mismatch";
    if (payload.htu !== htu) return `htu mismatch: ${payload.htu} != ${htu}`;
    const ath = createHash("sha256").update(access).digest("base64url");
    if (payload.ath !== ath) return "ath mismatch";
    if (typeof payload.jti !== "string" || this.seenJti.has(payload.jti)) return "jti reused";
    this.seenJti.add(payload.jti);
    if (typeof payload.iat !== "number" || Math.abs(payload.iat - Date.now() / 1000) > 300)
      return "iat out of range";
    entry.dpop = "ok";
    return null;
  }

  async #clientSecret(ctx) {
    const why = await this.#checkProof(ctx);
    if (why) {
      ctx.entry.dpop = why;
      return json(ctx.res, 401, { error: "invalid_dpop_proof", reason: why });
    }
    let model = null;
    try {
      model = JSON.parse(ctx.body.toString("utf8")).session.model;
    } catch {}
    if (model !== REALTIME_MODEL) return json(ctx.res, 400, { error: "unknown model" });
    const secret = token("cs_");
    this.secrets.add(secret);
    json(ctx.res, 200, { value: secret, expires_at: Math.floor(Date.now() / 1000) + 600 });
  }

  async #tts(ctx) {
    const why = await this.#checkProof(ctx);
    if (why) {
      ctx.entry.dpop = why;
      return json(ctx.res, 401, { error: "invalid_dpop_proof", reason: why });
    }
    const t = this.settings.tts;
    const { res } = ctx;
    res.writeHead(200, { "content-type": "audio/pcm" });
    let sent = 0;
    let gone = false;
    res.on("close", () => (gone = true));
    while (sent < t.totalBytes && !gone) {
      if (t.stallAfterBytes && sent >= t.stallAfterBytes) return; // never ends
      if (t.destroyAfterBytes && sent >= t.destroyAfterBytes) return ctx.req.socket.destroy();
      const n = Math.min(t.chunkBytes, t.totalBytes - sent);
      res.write(pcmBytes(n, sent));
      sent += n;
      if (t.intervalMs) await sleep(t.intervalMs);
    }
    ctx.entry.ttsBytes = sent;
    res.end();
  }

  #realtime(ws, ctx, record) {
    const r = this.settings.realtime;
    const send = (m) => ws.send(JSON.stringify(m));
    let userText = "";
    let n = 0;
    record.kind = "realtime";
    if (r.firstMessage) send({ type: "conversation.created", conversation: { id: "conv_1" } });
    ws.on("message", (data, isBinary) => {
      if (isBinary) return;
      let msg;
      try { msg = JSON.parse(data.toString("utf8")); } catch { return; }
      if (msg.type === "session.update") send({ type: "session.updated", session: msg.session });
      if (msg.type === "conversation.item.create" && msg.item?.type === "message")
        userText = msg.item.content?.map((c) => c.text ?? "").join("") ?? "";
      if (msg.type !== "response.create") return;
      if (r.closeOnResponse) return ws.close(r.closeOnResponse);
      if (r.silence) return;
      if (r.errors.length) return send({ type: "error", error: { message: r.errors.shift() } });
      const reply = r.replies.length ? r.replies.shift() : userText;
      n += 1;
      const id = `resp_${n}`;
      send({ type: "response.created", response: { id } });
      if (r.mode === "function") {
        const args = JSON.stringify({ text: reply });
        const cut = [0, Math.floor(args.length / 3), Math.floor((2 * args.length) / 3), args.length];
        for (let i = 0; i < 3; i++)
          send({ type: "response.function_call_arguments.delta", delta: args.slice(cut[i], cut[i + 1]) });
        send({ type: "response.function_call_arguments.done", call_id: `call_${n}`, arguments: args });
      } else {
        const kind = r.mode === "transcript" ? "response.output_audio_transcript" : "response.output_text";
        send({ type: `${kind}.delta`, delta: reply });
        send(r.mode === "transcript" ? { type: `${kind}.done`, transcript: reply }
                                     : { type: `${kind}.done`, text: reply });
      }
      send({ type: "response.done", response: { id, status: "completed" } });
    });
  }
}
