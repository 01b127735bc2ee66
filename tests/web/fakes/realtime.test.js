// The fake realtime model: client-secret sockets, the deterministic translator streamed in random
// pieces, and the session-driven answers and failures a translation job must cope with.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fakeTranslate, translateMessage } from "../../fakes/translate.js";
import { MODALITIES_ERROR, TOOLS_ERROR } from "../../fakes/voice.js";
import { dpopCaller, start, until } from "./client.js";

let c;
let caller;
before(async () => {
  c = await start();
  caller = await dpopCaller(c);
});
after(async () => c?.s.close());

const MODEL = "grok-voice-think-fast-2.0";
const url = () => `wss://${c.s.endpoints.voice_api_host}/v1/realtime?model=${MODEL}`;

// The configuration the program sends right after the first server message.
const SESSION = {
  instructions: "Translate every user message into Vietnamese.", modalities: ["text"],
  tool_choice: "required", turn_detection: null,
  tools: [{ type: "function", name: "deliver_text", description: "Deliver the finished text.",
            parameters: { type: "object", properties: { text: { type: "string" } }, required: ["text"] } }],
};

async function open(settings = {}) {
  c.s.voice.control({ reset: true, settings });
  caller.cookies = c.s.voice.control({ signIn: true }).cookies;
  const secret = await caller.clientSecret(await caller.token());
  const r = await c.socket(url(), ["xai-client-secret." + secret]);
  const closed = new Promise((res) => r.ws.on("close", (code) => res(code)));
  const send = (m) => r.ws.send(JSON.stringify(m));
  const ask = (text) => {
    send({ type: "conversation.item.create",
           item: { type: "message", role: "user", content: [{ type: "input_text", text }] } });
    send({ type: "response.create" });
  };
  const types = () => r.messages.map((m) => m.type);
  return { ...r, closed, send, ask, types };
}

describe("realtime model", () => {
  test("only the issued secret opens the socket", async () => {
    assert.equal((await c.socket(url(), ["xai-client-secret.nope"])).status, 401);
  });

  test("answers tagged lines through deliver_text, streamed in pieces that split escapes", async () => {
    assert.equal(fakeTranslate("Hello, world!  «x»\n  Open it"), "Xin chào, thế giới!  ««x»»\n  Mở «it»");
    const s = await open({ realtime: { maxPiece: 3, escapeUnicode: true } });
    await until(() => s.messages.length === 1);
    assert.equal(s.messages[0].type, "conversation.created");
    s.send({ type: "session.update", session: SESSION });
    const message = '[#0] Hello, world!\n[#1] Please type "this" now\n[#2]   Đây là một câu 😀';
    s.ask(message);
    await until(() => s.types().includes("response.done"));
    const deltas = s.messages.filter((m) => m.type === "response.function_call_arguments.delta").map((m) => m.delta);
    const args = deltas.join("");
    assert.deepEqual(JSON.parse(args), { text: translateMessage(message) });
    assert.equal(translateMessage(message),
      '[#0] Xin chào, thế giới!\n[#1] Vui lòng gõ "này" ngay\n[#2] «Đây» «là» «một» «câu» 😀');
    assert.ok(deltas.every((d) => d.length >= 1 && d.length <= 3));
    assert.ok(deltas.some((d) => /\\u[0-9a-f]{0,3}$/.test(d)), "a piece ends inside a \\u escape");
    const done = s.messages.find((m) => m.type === "response.function_call_arguments.done");
    assert.equal(done.arguments, args);
    assert.equal(done.name, "deliver_text");
    const rec = c.s.voice.log.sockets.at(-1);
    assert.equal(rec.session.tool_choice, "required");
    assert.deepEqual(rec.answers, [{ mode: "function", text: translateMessage(message) }]);
    assert.ok(rec.frames.some((f) => f.text?.includes('"response.create"')));
    s.ws.close();
  });

  test("follows session.update through the modalities and tool refusals", async () => {
    const s = await open({ realtime: { rejectModalities: true, rejectTools: true } });
    await until(() => s.messages.length === 1);
    s.send({ type: "session.update", session: SESSION });
    s.ask("[#0] hello");
    await until(() => s.types().includes("error"));
    assert.equal(s.messages.at(-1).error.message, MODALITIES_ERROR);
    assert.match(MODALITIES_ERROR.toLowerCase(), /modalit/);
    s.send({ type: "session.update", session: { modalities: ["text", "audio"] } });
    s.send({ type: "response.create" });
    await until(() => s.types().filter((t) => t === "error").length === 2);
    assert.equal(s.messages.at(-1).error.message, TOOLS_ERROR);
    assert.match(TOOLS_ERROR.toLowerCase(), /tool/);
    assert.doesNotMatch(TOOLS_ERROR.toLowerCase(), /modalit/);
    s.send({ type: "session.update", session: { tools: [], tool_choice: "none" } });
    s.send({ type: "response.create" });
    await until(() => s.types().includes("response.done"));
    const transcript = s.messages.filter((m) => m.type === "response.output_audio_transcript.delta")
      .map((m) => m.delta).join("");
    assert.equal(transcript, "[#0] xin chào");
    assert.equal(s.messages.find((m) => m.type === "response.output_audio_transcript.done").transcript, transcript);
    assert.ok(!s.types().includes("response.function_call_arguments.delta"));
    s.ws.close();
  });

  test("answer modes, failures, cut-offs and silence", async () => {
    const cases = [
      [{ mode: "text" }, ["response.output_text.delta", "response.output_text.done", "response.done"]],
      [{ mode: "both", doneArguments: false },
       ["response.function_call_arguments.done", "response.output_audio_transcript.done", "response.done"]],
      [{ errors: ["boom"] }, ["error"]],
      [{ cut: { afterPieces: 2, close: 4000 } }, ["response.function_call_arguments.delta"], 4000],
      [{ closeOnResponse: 1011 }, [], 1011],
      [{ silence: true }, []],
    ];
    for (const [realtime, want, closeCode] of cases) {
      const s = await open({ realtime: { maxPiece: 2, ...realtime } });
      await until(() => s.messages.length === 1);
      s.send({ type: "session.update", session: SESSION });
      s.ask("[#0] hello");
      if (closeCode) assert.equal(await s.closed, closeCode);
      else await new Promise((r) => setTimeout(r, 150));
      const seen = s.types().slice(2); // conversation.created, session.updated
      for (const t of want) assert.ok(seen.includes(t), `${JSON.stringify(realtime)}: ${t}`);
      if (realtime.cut)
        assert.equal(seen.filter((t) => t === "response.function_call_arguments.delta").length, 2);
      if (realtime.silence || realtime.closeOnResponse) assert.deepEqual(seen, []);
      if (realtime.errors) assert.equal(s.messages.at(-1).error.message, "boom");
      if (realtime.mode === "both") {
        const done = s.messages.find((m) => m.type === "response.function_call_arguments.done");
        assert.equal(done.arguments, undefined);
        assert.equal(s.messages.find((m) => m.type === "response.output_audio_transcript.done").transcript,
                     "(spoken) [#0] xin chào");
      }
      s.ws.close();
    }
    const quiet = await open({ realtime: { firstMessage: false } });
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual(quiet.messages, []);
    quiet.ws.close();
  });
});
