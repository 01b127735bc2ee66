// The common part of the fake services: an HTTPS server with WebSocket upgrades on loopback, a log
// of every request and socket frame, per-test rules that override any answer, and a control API.
//
// Control, from Node (`fake.control(cmd)`) or over HTTPS (POST /__fake/control with the same JSON):
//   {"reset": true}                      forget rules, settings, sessions and logs
//   {"rule": {...}}                      add an answer rule (see `matchRule` below)
//   {"settings": {"stt": {...}}}         merge into the service's behaviour settings
//   {"signIn": true}                     make a session; answers {"cookies": [{name, value, ...}]}
//   {"signOut": true}                    end every session
// GET /__fake/log answers the log as JSON.
import https from "node:https";
import { randomBytes } from "node:crypto";
import { WebSocketServer } from "ws";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function parseCookies(header) {
  const out = {};
  for (const part of (header || "").split(/;\s*/)) {
    const i = part.indexOf("=");
    if (i > 0) out[part.slice(0, i)] = part.slice(i + 1);
  }
  return out;
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

export function token(prefix) {
  return prefix + randomBytes(12).toString("base64url");
}

// The signed-out answers a service can give instead of its real one: "401", "403" (a JSON refusal,
// not challenged) or "challenge" (an HTML challenge page marked with "cf-mitigated").
export function signedOutAnswer(res, mode) {
  if (mode === "challenge") {
    res.writeHead(403, { "content-type": "text/html; charset=utf-8", "cf-mitigated": "challenge" });
    return res.end("<!doctype html><title>Just a moment...</title><p>Checking your browser</p>");
  }
  if (mode !== "401" && mode !== "403") throw new Error(`unknown signed-out answer "${mode}"`);
  const status = Number(mode);
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify({ error: status === 403 ? "forbidden" : "unauthenticated" }));
}

function deepMerge(into, patch) {
  for (const [k, v] of Object.entries(patch || {})) {
    if (v && typeof v === "object" && !Array.isArray(v) && into[k] && typeof into[k] === "object")
      deepMerge(into[k], v);
    else into[k] = v;
  }
  return into;
}

export class FakeService {
  // `defaults()` returns a fresh settings object; subclasses add routes with `route`/`socket`.
  constructor({ name, tls, defaults }) {
    this.name = name;
    this.defaults = defaults;
    this.routes = [];
    this.sockets = [];
    this.settings = defaults();
    this.rules = [];
    this.sessions = new Set();
    this.log = { requests: [], sockets: [] };
    this.live = new Set();
    this.server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) =>
      this.#onRequest(req, res).catch((e) => {
        if (!res.headersSent) res.writeHead(500, { "content-type": "text/plain" });
        res.end(String(e && e.stack));
      }),
    );
    this.wss = new WebSocketServer({
      noServer: true,
      // The route's choice, else the first offered (the browser fails a socket whose offer goes
      // unanswered).
      handleProtocols: (protocols, req) =>
        req.kivoProtocol !== undefined ? req.kivoProtocol : (protocols.values().next().value ?? false),
    });
    this.server.on("upgrade", (req, sock, head) => this.#onUpgrade(req, sock, head));
    this.server.on("connection", (c) => {
      this.live.add(c);
      c.on("close", () => this.live.delete(c));
    });
  }

  async listen(port = 0) {
    await new Promise((r) => this.server.listen(port, "127.0.0.1", r));
    this.port = this.server.address().port;
    return this.port;
  }

  async close() {
    for (const c of this.wss.clients) c.terminate();
    for (const c of this.live) c.destroy();
    await new Promise((r) => this.server.close(r));
  }

  // route(method, path, handler(ctx)) where ctx = {req, res, url, host, cookies, body, entry}.
  route(method, path, handler, { host } = {}) {
    this.routes.push({ method, path, handler, host });
  }
  // socket(path, handler(ws, ctx, record)); `accept(ctx)` may answer {status} to refuse the
  // upgrade or {protocol} to choose the sub-protocol.
  socket(path, handler, { host, accept } = {}) {
    this.sockets.push({ path, handler, host, accept });
  }

  hostOf(req) {
    return (req.headers.host || "").replace(/:\d+$/, "");
  }
  session(req) {
    const c = parseCookies(req.headers.cookie);
    return Object.values(c).find((v) => this.sessions.has(v)) || null;
  }
  newSession() {
    const s = token("sess_");
    this.sessions.add(s);
    return s;
  }

  control(cmd) {
    if (cmd.reset) {
      this.rules = [];
      this.settings = this.defaults();
      this.sessions.clear();
      this.log = { requests: [], sockets: [] };
      this.onReset?.();
    }
    if (cmd.rule) this.rules.push({ ...cmd.rule });
    if (cmd.settings) deepMerge(this.settings, cmd.settings);
    if (cmd.signOut) this.sessions.clear();
    if (cmd.signIn) return { cookies: this.signInCookies(this.newSession()) };
    return { ok: true };
  }

  // A rule matches on method, path (exact, or a prefix ending in "*") and host, all optional.
  // It answers {status, headers, body} after delayMs; or holds the request for ever (silence);
  // or drops the connection (destroy). `times` limits how often it applies.
  matchRule(req, url) {
    for (const rule of this.rules) {
      if (rule.method && rule.method !== req.method) continue;
      if (rule.host && rule.host !== this.hostOf(req)) continue;
      if (rule.path) {
        const p = rule.path;
        if (p.endsWith("*") ? !url.pathname.startsWith(p.slice(0, -1)) : p !== url.pathname)
          continue;
      }
      if (rule.times !== undefined) {
        if (rule.times <= 0) continue;
        rule.times -= 1;
      }
      return rule;
    }
    return null;
  }

  async #onRequest(req, res) {
    const url = new URL(req.url, "https://" + (req.headers.host || "localhost"));
    const body = await readBody(req);
    const entry = {
      method: req.method,
      host: this.hostOf(req),
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: body.toString("utf8"),
    };
    if (url.pathname === "/__fake/control" && req.method === "POST") {
      const answer = this.control(JSON.parse(entry.body || "{}"));
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(JSON.stringify(answer));
    }
    if (url.pathname === "/__fake/log") {
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(JSON.stringify(this.log));
    }
    this.log.requests.push(entry);
    const rule = this.matchRule(req, url);
    if (rule) {
      entry.rule = true;
      if (rule.delayMs) await sleep(rule.delayMs);
      if (rule.silence) return; // held open until the client gives up or the fake closes
      if (rule.destroy) return req.socket.destroy();
      res.writeHead(rule.status ?? 200, rule.headers ?? {});
      return res.end(rule.body ?? "");
    }
    const ctx = { req, res, url, host: entry.host, cookies: parseCookies(req.headers.cookie),
                  body, entry };
    if (url.pathname === "/__fake/set-cookie") return this.#setCookie(ctx);
    if (url.pathname === "/__fake/sign-in") {
      // Signs the caller in without a form: what a finished sign-in leaves in the profile.
      res.writeHead(200, {
        "content-type": "text/plain",
        "set-cookie": this.signInCookies(this.newSession(), entry.host).map((c) => c.header),
      });
      return res.end("signed in");
    }
    if (url.pathname === "/__fake/stream") return this.#stream(ctx);
    for (const r of this.routes) {
      if (r.method !== req.method && !(r.method === "GET" && req.method === "HEAD")) continue;
      if (r.host && r.host !== entry.host) continue;
      if (r.path !== url.pathname) continue;
      return r.handler(ctx);
    }
    res.writeHead(404, { "content-type": "text/plain" });
    res.end("not found");
  }

  // /__fake/set-cookie?name=&value=&httponly=1: sets one cookie with the value exactly as given.
  #setCookie({ res, url }) {
    const q = url.searchParams;
    const flags = ["Path=/", "Secure", "SameSite=Lax"];
    if (q.get("httponly")) flags.push("HttpOnly");
    res.writeHead(200, {
      "content-type": "text/plain",
      "set-cookie": `${q.get("name")}=${q.get("value")}; ${flags.join("; ")}`,
    });
    res.end("ok");
  }

  // /__fake/stream?bytes=N&chunk=M&interval=ms&destroyAfter=K: a body of N bytes (byte i is
  // i mod 251) written in blocks of M, one every `interval` ms; dropped after K bytes if given.
  async #stream({ req, res, url }) {
    const q = url.searchParams;
    const total = Number(q.get("bytes") ?? 1000);
    const chunk = Math.max(1, Number(q.get("chunk") ?? 100));
    const interval = Number(q.get("interval") ?? 0);
    const destroyAfter = q.has("destroyAfter") ? Number(q.get("destroyAfter")) : -1;
    res.writeHead(200, { "content-type": "application/octet-stream" });
    let gone = false;
    res.on("close", () => (gone = true));
    for (let sent = 0; sent < total && !gone; ) {
      if (destroyAfter >= 0 && sent >= destroyAfter) return req.socket.destroy();
      const n = Math.min(chunk, total - sent);
      const block = Buffer.alloc(n);
      for (let i = 0; i < n; i++) block[i] = (sent + i) % 251;
      res.write(block);
      sent += n;
      if (interval) await sleep(interval);
    }
    res.end();
  }

  #onUpgrade(req, sock, head) {
    const url = new URL(req.url, "https://" + (req.headers.host || "localhost"));
    const host = this.hostOf(req);
    const protocols = (req.headers["sec-websocket-protocol"] || "")
      .split(",").map((s) => s.trim()).filter(Boolean);
    const record = {
      path: url.pathname, host, query: Object.fromEntries(url.searchParams), protocols,
      headers: req.headers, frames: [], sent: [], close: null,
    };
    const reject = (status) => {
      record.rejected = status;
      this.log.sockets.push(record);
      sock.end(`HTTP/1.1 ${status} Refused\r\nconnection: close\r\ncontent-length: 0\r\n\r\n`);
    };
    const ctx = { req, url, host, protocols, cookies: parseCookies(req.headers.cookie), record };
    let handler = null;
    if (url.pathname === "/__fake/echo") {
      handler = (ws) => ws.on("message", (data, isBinary) => ws.send(data, { binary: isBinary }));
    } else {
      const s = this.sockets.find((x) => x.path === url.pathname && (!x.host || x.host === host));
      if (!s) return reject(404);
      const verdict = s.accept ? s.accept(ctx) : {};
      if (verdict.status) return reject(verdict.status);
      req.kivoProtocol = verdict.protocol;
      handler = s.handler;
    }
    this.wss.handleUpgrade(req, sock, head, (ws) => {
      this.log.sockets.push(record);
      record.protocol = ws.protocol;
      ws.on("message", (data, isBinary) => {
        // `at`: wall-clock milliseconds of the arrival, for latency measurements.
        record.frames.push(isBinary
          ? { binary: true, b64: Buffer.from(data).toString("base64"), length: data.length, at: Date.now() }
          : { binary: false, text: data.toString("utf8"), at: Date.now() });
      });
      ws.on("close", (code) => (record.close = { code }));
      // `closing`: wall-clock milliseconds of the first close frame, the client's or ours. The
      // "close" event comes only once the connection is gone, which a browser may put off for
      // seconds after its close frame. (A close frame that arrives makes ws call close() too.)
      const close = ws.close.bind(ws);
      ws.close = (...args) => {
        record.closing ??= Date.now();
        return close(...args);
      };
      const send = ws.send.bind(ws);
      ws.send = (data, opts, cb) => {
        record.sent.push(typeof data === "string" ? data : { b64: Buffer.from(data).toString("base64") });
        return send(data, opts, cb);
      };
      handler(ws, ctx, record);
    });
  }
}
