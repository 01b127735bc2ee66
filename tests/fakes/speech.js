// The fake speech service: bridge start page, sign-in page, account check, a readable
// organisation cookie and the speech-to-text socket.
//
// Settings (control {"settings": {...}}):
//   org                  the organisation id put in the readable "lastActiveOrg" cookie
//   accountMode          /api/account: "session" (200 signed in, else 401), "401", "403" (JSON,
//                        signed out) or "challenge" (403 HTML with "cf-mitigated: challenge")
//   account              {status, headers, body}: fixed answer of /api/account (before accountMode)
//   stt.mode             "scripted" (the messages below) or "transcribe" (pocketsphinx listens)
//   stt.pauseMs          transcribe: silence that ends an utterance (default: the query's
//                        endpointing_ms, else 500)
//   stt.level            transcribe: RMS level (of 32767) above which a 10 ms window is speech
//   stt.interimMs        transcribe: audio between two interim decodes of the utterance so far
//   stt.cumulative       transcribe: "data" starts with the text of the earlier utterances
//   stt.requireSession   refuse the socket (401) without a signed-in session (default true)
//   stt.rejectStatus     refuse every socket upgrade with this status
//   stt.transcripts      [{afterFrames: n, message}]: sent when the n-th binary frame arrives
//   stt.final            scripted: messages sent when {"type":"CloseStream"} arrives
//   stt.closeAfterFinal  close (1000) after the final messages (default true)
//   stt.closeAfterFrames close with stt.closeCode (default 1011) after this many binary frames
//   stt.silence          never send anything and never close
import { FakeService, parseCookies, signedOutAnswer } from "./fake.js";
import { Listener } from "./listen.js";

export const STT_PATH = "/api/ws/speech_to_text/voice_stream";

function defaults() {
  return {
    org: "0a1b2c3d-org-test",
    accountMode: "session",
    account: null,
    stt: {
      mode: "scripted",
      pauseMs: null,
      level: 400,
      interimMs: 500,
      cumulative: false,
      requireSession: true,
      rejectStatus: 0,
      transcripts: [],
      final: [
        { type: "TranscriptText", data: "hello world" },
        { type: "TranscriptEndpoint" },
      ],
      closeAfterFinal: true,
      closeAfterFrames: 0,
      closeCode: 1011,
      silence: false,
    },
  };
}

const LOGIN_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title></head>
<body><h1>Speech service</h1>
<form method="post" action="/login"><input name="email" value="user@example.test">
<button id="sign-in" type="submit">Continue</button></form></body></html>`;

export class SpeechService extends FakeService {
  constructor({ tls }) {
    super({ name: "speech", tls, defaults });

    this.route("GET", "/robots.txt", ({ res }) => {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("User-agent: *\nDisallow: /api/\n");
    });
    this.route("GET", "/", ({ req, res }) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><title>Speech</title><p>${this.session(req) ? "Signed in" : "Signed out"}</p>`);
    });
    this.route("GET", "/login", ({ res }) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(LOGIN_PAGE);
    });
    this.route("POST", "/login", ({ res }) => {
      res.writeHead(303, {
        location: "/",
        "set-cookie": this.signInCookies(this.newSession()).map((c) => c.header),
      });
      res.end();
    });
    this.route("GET", "/api/account", ({ req, res }) => {
      const fixed = this.settings.account;
      if (fixed) {
        res.writeHead(fixed.status ?? 200, fixed.headers ?? { "content-type": "application/json" });
        return res.end(fixed.body ?? "{}");
      }
      const mode = this.settings.accountMode;
      if (mode !== "session") return signedOutAnswer(res, mode);
      const signedIn = !!this.session(req);
      res.writeHead(signedIn ? 200 : 401, { "content-type": "application/json" });
      res.end(JSON.stringify(signedIn
        ? { account: { uuid: "acct-1", email_address: "user@example.test" } }
        : { type: "error", error: { type: "authentication_error", message: "signed out" } }));
    });

    this.socket(STT_PATH, (ws, ctx, record) => this.#stt(ws, ctx, record), {
      accept: ({ req }) => {
        const s = this.settings.stt;
        if (s.rejectStatus) return { status: s.rejectStatus };
        if (s.requireSession && !this.session(req)) return { status: 401 };
        return {};
      },
    });
  }

  // The cookies a sign-in leaves: an HTTP-only session and the readable organisation id.
  signInCookies(session) {
    const org = this.settings.org;
    return [
      { name: "sessionKey", value: session, httpOnly: true,
        header: `sessionKey=${session}; Path=/; Secure; HttpOnly; SameSite=Lax` },
      { name: "lastActiveOrg", value: org, httpOnly: false,
        header: `lastActiveOrg=${org}; Path=/; Secure; SameSite=Lax` },
    ];
  }

  #stt(ws, ctx, record) {
    const s = this.settings.stt;
    let frames = 0;
    let closing = false;
    const send = (m) => {
      if (ws.readyState === ws.OPEN) ws.send(typeof m === "string" ? m : JSON.stringify(m));
    };
    record.kind = "stt";
    const listener = s.mode === "transcribe" ? this.#listener(ctx, send) : null;
    if (listener) record.heard = listener.heard;
    ws.on("message", async (data, isBinary) => {
      if (s.silence || closing) return;
      if (isBinary) {
        frames += 1;
        listener?.push(data);
        for (const t of s.transcripts) if (t.afterFrames === frames) send(t.message);
        if (s.closeAfterFrames && frames >= s.closeAfterFrames) ws.close(s.closeCode);
        return;
      }
      let msg = null;
      try { msg = JSON.parse(data.toString("utf8")); } catch { return; }
      if (!msg || msg.type !== "CloseStream") return;
      closing = true;
      if (listener) {
        // The utterance in progress is the final text; with nothing pending the endpoint
        // alone ends the stream.
        listener.finalSent = false;
        await listener.finish();
        if (!listener.finalSent) send({ type: "TranscriptEndpoint" });
      } else {
        for (const m of s.final) send(m);
      }
      if (s.closeAfterFinal) ws.close(1000);
    });
    ws.on("close", () => (closing = true));
  }

  // A listener whose transcripts go out as the socket's messages; `record.heard` logs them.
  #listener({ url }, send) {
    const s = this.settings.stt;
    const queryPause = Number(url.searchParams.get("endpointing_ms"));
    let committed = "";
    const data = (text) => (s.cumulative && committed ? `${committed} ${text}` : text);
    const heard = [];
    const listener = new Listener({
      pauseMs: s.pauseMs ?? (queryPause > 0 ? queryPause : 500),
      level: s.level,
      interimMs: s.interimMs,
      onInterim: (text) => {
        heard.push({ interim: text });
        send({ type: "TranscriptInterim", data: data(text) });
      },
      onFinal: (text) => {
        heard.push({ final: text });
        listener.finalSent = true;
        send({ type: "TranscriptText", data: data(text) });
        send({ type: "TranscriptEndpoint" });
        if (text) committed = committed ? `${committed} ${text}` : text;
      },
      onError: (e) => {
        heard.push({ error: String(e.message || e) });
        send({ type: "TranscriptError", message: String(e.message || e) });
      },
    });
    return Object.assign(listener, { heard });
  }
}

export { parseCookies };
