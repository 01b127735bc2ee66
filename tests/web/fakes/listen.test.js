// The fake speech service listening for real: espeak-ng speaks the test sentences, pocketsphinx
// must hear them exactly, through the speech-to-text socket as the program streams to it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { silencePcm, speakPcm } from "../../fakes/audio.js";
import { decodeUtterance, TEST_SENTENCES } from "../../fakes/listen.js";
import { cookieHeader, start } from "./client.js";

let c;
before(async () => (c = await start()));
after(async () => c?.s.close());

const speak16k = (text) => speakPcm(text, { rate: 16000 });

describe("speech recognition", () => {
  test("every test sentence spoken by espeak-ng decodes exactly", async () => {
    assert.ok(TEST_SENTENCES.some((s) => s.length >= 55 && s.length <= 65));
    for (const sentence of TEST_SENTENCES)
      assert.equal(await decodeUtterance(await speak16k(sentence)), sentence);
  });

  test("transcribing socket: interims while speaking, a final at each pause and at CloseStream", async () => {
    const [first, , second] = TEST_SENTENCES;
    const audio = Buffer.concat([silencePcm(300), await speak16k(first), silencePcm(1000),
                                 await speak16k(second)]);
    for (const cumulative of [false, true]) {
      const { s, socket } = c;
      s.speech.control({ reset: true, settings: { stt: { mode: "transcribe", cumulative } } });
      const { cookies } = s.speech.control({ signIn: true });
      const url = s.endpoints.speech_origin.replace("https:", "wss:") +
        "/api/ws/speech_to_text/voice_stream?encoding=linear16&sample_rate=16000&endpointing_ms=300";
      const { ws, messages } = await socket(url, [], { cookie: cookieHeader(cookies) });
      const closed = new Promise((r) => ws.on("close", (code) => r(code)));
      // 100 ms frames at four times real time.
      for (let at = 0; at < audio.length; at += 3200) {
        ws.send(audio.subarray(at, at + 3200));
        await new Promise((r) => setTimeout(r, 25));
      }
      ws.send(JSON.stringify({ type: "KeepAlive" }));
      ws.send(JSON.stringify({ type: "CloseStream" }));
      assert.equal(await closed, 1000);
      const finals = messages.filter((m) => m.type === "TranscriptText").map((m) => m.data);
      assert.deepEqual(finals, cumulative ? [first, `${first} ${second}`] : [first, second]);
      // Each final is followed by its endpoint, and the first utterance was heard while it went on.
      const kinds = messages.map((m) => m.type);
      // The last final comes at CloseStream, or at the pause before it when the frames reached the
      // fake slowly (a busy machine); either way the stream ends with an endpoint.
      assert.equal(kinds.at(-1), "TranscriptEndpoint");
      kinds.forEach((k, i) => {
        if (k === "TranscriptText") assert.equal(kinds[i + 1], "TranscriptEndpoint");
      });
      const interims = messages.slice(0, kinds.indexOf("TranscriptText")).map((m) => m.data);
      assert.ok(interims.length >= 1, "interims before the first pause");
      assert.ok(interims.every((t) => first.startsWith(t.split(" ")[0])), interims.join(" | "));
      s.speech.control({ reset: true });
    }
  });
});
