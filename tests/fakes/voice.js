// The fake voice service: one server for the console, accounts, API and sign-in provider host
// names. Console: bridge start page, access tokens bound to a proof key (DPoP), realtime client
// secrets and streamed speech synthesis. Accounts: the sign-in pages. API host: the realtime socket.
//
// Every proof is checked with an independent JOSE library; a bad proof is answered 401 and the
// reason is logged in the request's entry (`entry.dpop`).
//
// Settings (control {"settings": {...}}):
//   marker                 the client-secret sub-protocol prefix (default "xai-client-secret.")
//   tokenMode              /v1/dpop/token: "session" (a token when signed in, else 401), "401",
//                          "403" (JSON, signed out) or "challenge" (403 HTML, "cf-mitigated")
//   token                  {status, headers, body}: fixed answer of /v1/dpop/token (before tokenMode)
//   signInPage             "form" (the accounts page signs in) or "popup" (it opens a pop-up on
//                          the provider host, which signs in and tells its opener)
//   tts.source             "sine" (tts.totalBytes of a 440 Hz sine) or "espeak" (the request's
//                          "text" spoken: ttsReferencePcm)
//   tts.voice              espeak-ng voice of the "espeak" source
//   tts.delayMs            wait this long before answering (a service slow to start speaking)
//   tts.chunkBytes         block size of the stream (odd by default)
//   tts.intervalMs         pause after each block
//   tts.pace               > 0: stream at that many times real time instead of tts.intervalMs
//   tts.stallAfterBytes    stop sending (keep the response open) after this many bytes
//   tts.destroyAfterBytes  drop the connection after this many bytes
//   tts.byRequest          {"n": {...}}: for the n-th /v1/tts request (1 = first, proof failures
//                          counted) these members replace the ones above; {"status": 401} or 429
//                          answers that status without audio
//   realtime.firstMessage  false: send nothing after the open
//   realtime.mode          "auto" (follow session.update: the deliver_text call while that tool is
//                          on, else an audio transcript if "audio" is among the modalities, else
//                          text), "function", "transcript", "text" or "both" (the call, then a
//                          transcript of "(spoken) " and the reply)
//   realtime.replies       queue of reply texts, one per response (default: translateMessage of
//                          the last user message)
//   realtime.errors        queue of error messages answered to response.create instead of a reply
//   realtime.rejectModalities  answer MODALITIES_ERROR while "audio" is not among the modalities
//   realtime.rejectTools   answer TOOLS_ERROR while the session has tools
//   realtime.silence       answer nothing to response.create
//   realtime.closeOnResponse  close with this code when response.create arrives
//   realtime.cut           {afterPieces, close}: after that many delta pieces stop the response,
//                          closing with the code `close`, or going silent when it is 0
//   realtime.maxPiece, realtime.seed, realtime.pieceIntervalMs   deltas are 1..maxPiece characters
//                          long (random from the seed), one every pieceIntervalMs
//   realtime.escapeUnicode the call's arguments JSON writes every non-ASCII character as \uXXXX
//   realtime.doneArguments false: "response.function_call_arguments.done" carries no "arguments"
import { createHash } from "node:crypto";
import { calculateJwkThumbprint, EmbeddedJWK, jwtVerify } from "jose";
import { speakPcm } from "./audio.js";
import { FakeService, signedOutAnswer, sleep, token } from "./fake.js";
import { translateMessage } from "./translate.js";

export const REALTIME_MODEL = "grok-voice-think-fast-2.0";
export const DELIVER_TOOL = "deliver_text";
export const MODALITIES_ERROR =
  "Invalid value for 'modalities': text-only output is not supported, use [\"text\", \"audio\"]";
export const TOOLS_ERROR = "Function tools are not supported by this model";
export const TTS_RATE = 24000;

function defaults() {
  return {
    marker: "xai-client-secret.",
    tokenMode: "session",
    token: null,
    signInPage: "form",
    tts: { source: "sine", voice: "en-us", delayMs: 0, totalBytes: 9601, chunkBytes: 2001,
           intervalMs: 5, pace: 0, stallAfterBytes: 0, destroyAfterBytes: 0, byRequest: {} },
    realtime: { firstMessage: true, mode: "auto", replies: [], errors: [], rejectModalities: false,
                rejectTools: false, silence: false, closeOnResponse: 0, cut: null, maxPiece: 6,
                seed: 1, pieceIntervalMs: 0, escapeUnicode: false, doneArguments: true },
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

// The synthesis the "espeak" source streams for `text`: what a recording of read-aloud is
// compared with.
export function ttsReferencePcm(text, { voice = "en-us" } = {}) {
  return speakPcm(text, { rate: TTS_RATE, voice });
}

function json(res, status, value, headers = {}) {
  res.writeHead(status, { "content-type": "application/json", ...headers });
  res.end(JSON.stringify(value));
}

const html = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const page = (title, body) => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
</head><body>${body}</body></html>`;

// A small seeded generator (mulberry32): the same settings give the same delta pieces.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// `text` cut into pieces of 1..max characters; a piece never splits a surrogate pair (a frame must
// stay valid UTF-8), but it does split escapes such as \n or \u00e0 of a JSON text.
export function pieces(text, max, next) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < chars.length; ) {
    const n = 1 + Math.floor(next() * Math.max(1, max));
    out.push(chars.slice(i, i + n).join(""));
    i += n;
  }
  return out;
}

const asciiJson = (value) =>
  JSON.stringify(value).replace(/[\u0080-\uffff]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));

export class VoiceService extends FakeService {
  constructor({ tls, hosts = {} }) {
    super({ name: "voice", tls, defaults });
    this.hosts = {
      console: hosts.console || "console.voice.localhost",
      accounts: hosts.accounts || "accounts.voice.localhost",
      api: hosts.api || "api.voice.localhost",
      provider: hosts.provider || "provider.localhost",
    };
    // The domain the console, accounts and API hosts share: sign-in cookies are set for it.
    this.baseDomain = hosts.base || this.hosts.console.replace(/^[^.]+\./, "");
    this.tokens = new Map(); // access token -> {jkt, session}
    this.secrets = new Set();
    this.seenJti = new Set();
    this.states = new Set(); // pop-up sign-ins in progress
    this.ttsCount = 0;
    this.next = random(this.settings.realtime.seed);
    this.onReset = () => {
      this.tokens.clear();
      this.secrets.clear();
      this.seenJti.clear();
      this.states.clear();
      this.ttsCount = 0;
      this.next = random(this.settings.realtime.seed);
    };
    const c = { host: this.hosts.console };
    const a = { host: this.hosts.accounts };

    this.route("GET", "/robots.txt", ({ res }) => {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("User-agent: *\nDisallow:\n");
    }, c);
    this.route("GET", "/", ({ req, res }) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(page("Console", `<p id="status">${this.session(req) ? "Signed in" : "Signed out"}</p>`));
    }, c);

    this.route("GET", "/sign-in", (ctx) => this.#signInPage(ctx), a);
    this.route("POST", "/sign-in", (ctx) => {
      const form = new URLSearchParams(ctx.body.toString("utf8"));
      this.#finishSignIn(ctx, this.#consoleTarget(ctx, form.get("redirect")));
    }, a);
    this.route("GET", "/sign-in/status", ({ req, res }) =>
      json(res, 200, { signedIn: !!this.session(req) }), a);
    this.route("GET", "/sign-in/popup-done", (ctx) => this.#popupDone(ctx), a);
    this.route("GET", "/authorize", ({ url, res }) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(page("Provider sign-in", `<h1>Sign in with Provider</h1>
<form method="post" action="/authorize"><input type="hidden" name="state" value="${html(url.searchParams.get("state") || "")}">
<input name="email" value="user@example.test"><button id="sign-in" type="submit">Continue</button></form>`));
    }, { host: this.hosts.provider });
    this.route("POST", "/authorize", ({ req, body, res }) => {
      const state = new URLSearchParams(body.toString("utf8")).get("state") || "";
      res.writeHead(303, { location: `${this.#origin(req, this.hosts.accounts)}/sign-in/popup-done?state=${encodeURIComponent(state)}` });
      res.end();
    }, { host: this.hosts.provider });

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

  // {"revokeTokens": true} forgets every access token issued, as their expiry would.
  control(cmd) {
    if (cmd.revokeTokens) this.tokens.clear();
    const answer = super.control(cmd);
    if (cmd.settings?.realtime?.seed !== undefined) this.next = random(this.settings.realtime.seed);
    return answer;
  }

  // The session cookie, for the shared base domain so that every voice host sees it; a request on
  // some other host gets it for that host alone.
  signInCookies(session, host) {
    const domain = !host || host === this.baseDomain || host.endsWith("." + this.baseDomain)
      ? this.baseDomain : null;
    return [{ name: "sso", value: session, httpOnly: true, domain,
              header: `sso=${session}; ${domain ? `Domain=${domain}; ` : ""}Path=/; Secure; HttpOnly; SameSite=Lax` }];
  }

  #origin(req, host) {
    const port = (req.headers.host || "").match(/:(\d+)$/)?.[1];
    return `https://${host}${port ? ":" + port : ""}`;
  }

  // Where a finished sign-in goes: the redirect when it is on the console, else the console's root.
  #consoleTarget({ req, entry }, redirect) {
    const origin = this.#origin(req, this.hosts.console);
    let target = origin + "/";
    try {
      if (redirect && new URL(redirect).origin === origin) target = redirect;
    } catch {}
    entry.signInRedirect = target;
    return target;
  }

  #finishSignIn({ res, entry }, location) {
    res.writeHead(303, {
      location,
      "set-cookie": this.signInCookies(this.newSession(), entry.host).map((x) => x.header),
    });
    res.end();
  }

  #signInPage(ctx) {
    const { url, res, req } = ctx;
    const redirect = url.searchParams.get("redirect") || "";
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    if (this.settings.signInPage !== "popup") {
      return res.end(page("Sign in", `<h1>Voice service</h1>
<form method="post" action="/sign-in"><input type="hidden" name="redirect" value="${html(redirect)}">
<input name="email" value="user@example.test"><button id="sign-in" type="submit">Sign in</button></form>`));
    }
    // Third-party sign-in: the provider's form opens in a pop-up; when it is done the pop-up
    // tells this page (postMessage), which also polls in case the message never comes.
    const state = token("state_");
    this.states.add(state);
    const target = this.#consoleTarget(ctx, redirect);
    const provider = `${this.#origin(req, this.hosts.provider)}/authorize?state=${state}`;
    res.end(page("Sign in", `<h1>Voice service</h1>
<button id="sign-in-popup" type="button">Continue with Provider</button><p id="status"></p>
<script>
const target = ${JSON.stringify(target)};
const status = document.getElementById("status");
let finished = false;
function finish() { if (!finished) { finished = true; location.href = target; } }
addEventListener("message", (e) => {
  if (e.origin === location.origin && e.data === "kivo-signed-in") finish();
});
document.getElementById("sign-in-popup").addEventListener("click", () => {
  const w = window.open(${JSON.stringify(provider)}, "provider-sign-in", "popup,width=420,height=560");
  status.textContent = w ? "Waiting for the pop-up…" : "The pop-up was blocked";
  setInterval(async () => {
    const r = await fetch("/sign-in/status", { credentials: "same-origin" });
    if ((await r.json()).signedIn) finish();
  }, 500);
});
</script>`));
  }

  #popupDone({ url, res, entry }) {
    const state = url.searchParams.get("state");
    if (!this.states.delete(state)) return json(res, 400, { error: "unknown sign-in state" });
    res.writeHead(200, {
      "content-type": "text/html; charset=utf-8",
      "set-cookie": this.signInCookies(this.newSession(), entry.host).map((x) => x.header),
    });
    res.end(page("Signed in", `<p>Signed in. This window closes by itself.</p>
<script>
if (window.opener) window.opener.postMessage("kivo-signed-in", location.origin);
window.close();
</script>`));
  }

  #token({ req, res, body }) {
    const fixed = this.settings.token;
    if (fixed) {
      res.writeHead(fixed.status ?? 200, fixed.headers ?? { "content-type": "application/json" });
      return res.end(fixed.body ?? "{}");
    }
    if (this.settings.tokenMode !== "session") return signedOutAnswer(res, this.settings.tokenMode);
    const session = this.session(req);
    if (!session) return signedOutAnswer(res, "401");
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

  async #refused(ctx) {
    const why = await this.#checkProof(ctx);
    if (!why) return false;
    ctx.entry.dpop = why;
    json(ctx.res, 401, { error: "invalid_dpop_proof", reason: why });
    return true;
  }

  async #clientSecret(ctx) {
    if (await this.#refused(ctx)) return;
    let model = null;
    try {
      model = JSON.parse(ctx.body.toString("utf8")).session.model;
    } catch {}
    if (model !== REALTIME_MODEL) return json(ctx.res, 400, { error: "unknown model" });
    const secret = token("cs_");
    this.secrets.add(secret);
    json(ctx.res, 200, { value: secret, expires_at: Math.floor(Date.now() / 1000) + 600 });
  }

  // Logged as entry.tts = {request, cluster, body (parsed), bytes}.
  async #tts(ctx) {
    const n = ++this.ttsCount;
    const { req, res, entry } = ctx;
    let body = null;
    try { body = JSON.parse(ctx.body.toString("utf8")); } catch {}
    entry.tts = { request: n, cluster: req.headers["x-cluster"] ?? null, body, bytes: 0 };
    if (await this.#refused(ctx)) return;
    const t = { ...this.settings.tts, ...(this.settings.tts.byRequest?.[n] ?? {}) };
    if (t.status) {
      const error = t.status === 429 ? "rate_limited" : t.status === 401 ? "unauthenticated" : "failed";
      return json(res, t.status, { error }, t.status === 429 ? { "retry-after": "30" } : {});
    }
    if (t.delayMs) await sleep(t.delayMs);
    const pcm = t.source === "espeak"
      ? await ttsReferencePcm(String(body?.text ?? ""), { voice: t.voice })
      : pcmBytes(t.totalBytes);
    res.writeHead(200, { "content-type": "audio/pcm" });
    // `finished` and `closed`: wall-clock milliseconds of the stream's end and of the connection's
    // close; a close without `finished` is a client that gave the stream up.
    let gone = false;
    res.on("close", () => {
      gone = true;
      entry.tts.closed = Date.now();
    });
    const start = Date.now();
    const chunk = Math.max(1, t.chunkBytes);
    for (let sent = 0; sent < pcm.length && !gone; ) {
      if (t.stallAfterBytes && sent >= t.stallAfterBytes) return; // never ends
      if (t.destroyAfterBytes && sent >= t.destroyAfterBytes) return req.socket.destroy();
      const block = pcm.subarray(sent, sent + chunk);
      res.write(block);
      sent += block.length;
      entry.tts.bytes = sent;
      if (t.pace > 0) await sleep(start + (sent * 1000) / (TTS_RATE * 2 * t.pace) - Date.now());
      else if (t.intervalMs) await sleep(t.intervalMs);
    }
    if (!gone) entry.tts.finished = Date.now();
    res.end();
  }

  // The realtime model. Logs record.session (the session as configured by the client) and
  // record.answers ({mode, text} per response) beside the frames.
  #realtime(ws, ctx, record) {
    const r = this.settings.realtime;
    const send = (m) => {
      if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(m));
    };
    const session = { model: REALTIME_MODEL, modalities: ["text", "audio"], tools: [],
                      tool_choice: "auto", instructions: "" };
    let userText = "";
    let n = 0;
    record.kind = "realtime";
    record.session = session;
    record.answers = [];
    if (r.firstMessage) send({ type: "conversation.created", conversation: { id: "conv_1" } });
    ws.on("message", (data, isBinary) => {
      if (isBinary) return;
      let msg;
      try { msg = JSON.parse(data.toString("utf8")); } catch { return; }
      if (msg.type === "session.update" && msg.session && typeof msg.session === "object") {
        Object.assign(session, msg.session);
        send({ type: "session.updated", session });
      }
      if (msg.type === "conversation.item.create" && msg.item?.type === "message")
        userText = (msg.item.content || []).map((c) => c.text ?? "").join("");
      if (msg.type !== "response.create") return;
      if (r.closeOnResponse) return ws.close(r.closeOnResponse);
      if (r.silence) return;
      const error = r.errors.length ? r.errors.shift()
        : r.rejectModalities && !session.modalities?.includes("audio") ? MODALITIES_ERROR
        : r.rejectTools && session.tools?.length ? TOOLS_ERROR : null;
      if (error)
        return send({ type: "error", error: { type: "invalid_request_error", message: error } });
      n += 1;
      const reply = r.replies.length ? r.replies.shift() : translateMessage(userText);
      this.#respond(ws, send, session, reply, n, record).catch(() => ws.terminate());
    });
  }

  async #respond(ws, send, session, reply, n, record) {
    const r = this.settings.realtime;
    const toolOn = session.tool_choice !== "none" &&
      (session.tools || []).some((t) => t?.name === DELIVER_TOOL);
    const mode = r.mode !== "auto" ? r.mode
      : toolOn ? "function" : session.modalities?.includes("audio") ? "transcript" : "text";
    record.answers.push({ mode, text: reply });
    const id = `resp_${n}`;
    const callId = `call_${n}`;
    let count = 0;
    // Each delta piece; false once the response has been cut off.
    const stream = async (type, text, extra) => {
      for (const piece of pieces(text, r.maxPiece, this.next)) {
        if (r.cut && count >= r.cut.afterPieces) {
          if (r.cut.close) ws.close(r.cut.close);
          return false;
        }
        send({ type, response_id: id, ...extra, delta: piece });
        count += 1;
        if (r.pieceIntervalMs) await sleep(r.pieceIntervalMs);
      }
      return ws.readyState === ws.OPEN;
    };
    send({ type: "response.created", response: { id, status: "in_progress" } });
    if (mode === "function" || mode === "both") {
      const args = r.escapeUnicode ? asciiJson({ text: reply }) : JSON.stringify({ text: reply });
      const item = { id: `item_${n}`, type: "function_call", name: DELIVER_TOOL, call_id: callId };
      send({ type: "response.output_item.added", response_id: id, item });
      if (!(await stream("response.function_call_arguments.delta", args, { call_id: callId })))
        return;
      send({ type: "response.function_call_arguments.done", response_id: id, call_id: callId,
             name: DELIVER_TOOL, ...(r.doneArguments ? { arguments: args } : {}) });
      send({ type: "response.output_item.done", response_id: id, item: { ...item, arguments: args } });
    }
    if (mode === "transcript" || mode === "both") {
      const kind = "response.output_audio_transcript";
      // Beside a call the spoken words differ from the call's text, so a test sees which was used.
      const spoken = mode === "both" ? `(spoken) ${reply}` : reply;
      if (!(await stream(`${kind}.delta`, spoken))) return;
      send({ type: `${kind}.done`, response_id: id, transcript: spoken });
    }
    if (mode === "text") {
      if (!(await stream("response.output_text.delta", reply))) return;
      send({ type: "response.output_text.done", response_id: id, text: reply });
    }
    send({ type: "response.done", response: { id, status: "completed" } });
  }
}
