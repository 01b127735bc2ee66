// One realtime response, event by event: which text wins, the two error fallbacks, the call's
// acknowledgement, progress reports and what is ignored.
#include "grok/realtime_response.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo::grok {
namespace {

using json = nlohmann::json;
using Frames = std::vector<std::string>;

// The three frames below are what the machine sends back after an error. They are compared byte
// for byte, so their member order and spacing must match what the machine writes.
const std::string RESPONSE_CREATE = R"({"type":"response.create"})";
const std::string MODALITIES =
    R"({"type":"session.update","session":{"modalities":["text","audio"]}})";
const std::string TOOLS_OFF =
    R"({"type":"session.update","session":{"tools":[],"tool_choice":"none"}})";

// nlohmann's default json object keeps its keys sorted, so dump() writes members in ascending name
// order whatever order the initializer lists them in. That is why the acknowledgement frames in
// these tests start with "item" and end with "type".
std::string event(json e) {
    return e.dump();
}
// Builds a streaming event that carries its text under "delta". The machine reads this shape for
// transcript pieces, text pieces and pieces of the function call's arguments.
std::string delta(const char* type, std::string text) {
    return event({{"type", type}, {"delta", text}});
}
// The message text sits in the nested error object. The tests below show that this text alone
// picks the outcome: the modalities answer, the tools answer, or a finished response with no
// answer.
std::string error_event(std::string message) {
    return event(
        {{"type", "error"}, {"error", {{"type", "invalid_request"}, {"message", message}}}});
}
const std::string DONE = R"({"type":"response.done","response":{"status":"completed"}})";

// Feeds the messages in order; returns every progress report and the last step.
struct Run {
    std::vector<std::string> progress;
    Frames frames;
    ResponseStep last;
};
// Frames from every step are gathered, not only those of the last step, so a test can assert that
// a whole run sent nothing. Only the last step's finished flag and answer are kept.
Run feed(ResponseMachine& m, const std::vector<std::string>& messages) {
    Run run;
    for (const auto& msg : messages) {
        run.last = m.on_message(msg);
        if (run.last.progress) run.progress.push_back(*run.last.progress);
        run.frames.insert(run.frames.end(), run.last.frames.begin(), run.last.frames.end());
    }
    return run;
}

TEST(ResponseMachine, FunctionTextWinsOverTranscriptAndTheCallIsAcknowledged) {
    // Starts with tools on. ToolErrorIsAnsweredOncePerSession shows that this flag decides whether
    // the tool fallback is still available.
    ResponseMachine m(true);
    auto run = feed(m, {
                           delta("response.output_audio_transcript.delta", "spoken "),
                           delta("response.function_call_arguments.delta", R"({"te)"),
                           delta("response.function_call_arguments.delta", R"(xt":")"),
                           delta("response.function_call_arguments.delta", R"([#0] Xin ch)"),
                           delta("response.output_audio_transcript.delta", "words"),
                           delta("response.function_call_arguments.delta", R"(\u00)"),
                           delta("response.function_call_arguments.delta", R"(e0o"})"),
                           event({{"type", "response.function_call_arguments.done"},
                                  {"call_id", "call_1"},
                                  {"arguments", R"({"text":"  [#0] Xin chào\n"})"}}),
                           event({{"type", "response.output_audio_transcript.done"},
                                  {"transcript", "spoken words"}}),
                       });
    // Neither the arguments' .done nor the transcript's .done finishes the response; only
    // response.done does.
    EXPECT_FALSE(run.last.finished);
    // The transcript shows only while no arguments have come; an empty text, or an escape still
    // arriving, adds nothing new to report.
    EXPECT_EQ(run.progress, (std::vector<std::string>{"spoken ", "[#0] Xin ch", "[#0] Xin chào"}));
    // The call's acknowledgement is held back until response.done, so nothing has been sent yet
    // even though the arguments are complete.
    EXPECT_TRUE(run.frames.empty());

    auto done = m.on_message(DONE);
    EXPECT_TRUE(done.finished);
    // The answer is the "text" member of the final arguments, trimmed. The leading spaces and the
    // trailing newline are dropped, and "spoken words" from the transcript loses to it.
    EXPECT_EQ(done.answer, "[#0] Xin chào");
    // No new response.create after the acknowledgement.
    EXPECT_EQ(
        done.frames,
        Frames{
            R"({"item":{"call_id":"call_1","output":"{\"ok\":true}","type":"function_call_output"},"type":"conversation.item.create"})"});
    // Nothing counts after the end.
    EXPECT_FALSE(m.on_message(DONE).finished);
}

TEST(ResponseMachine, ResultFallsBackToFinalTranscriptThenTranscriptDeltas) {
    struct Case {
        std::vector<std::string> messages;
        std::optional<std::string> answer;
    };
    // Traced order of the cases. The arguments win: those of .done, or the joined deltas when
    // .done has none. Next comes a text or transcript .done. Last come the text and transcript
    // deltas, joined in arrival order: " only " and "deltas\n" give " only deltas\n", trimmed to
    // "only deltas". In the last case, parsed arguments rule out the transcript delta even though
    // their text is blank.
    const Case cases[] = {
        // .done without "arguments" parses the deltas.
        {{delta("response.function_call_arguments.delta", R"({"text":)"),
          delta("response.function_call_arguments.delta", R"("from deltas"})"),
          event({{"type", "response.function_call_arguments.done"}})},
         "from deltas"},
        // Arguments that do not parse leave the final transcript in charge.
        {{delta("response.function_call_arguments.delta", R"({"text":"cut)"),
          event({{"type", "response.function_call_arguments.done"}}),
          event({{"type", "response.text.done"}, {"text", "text done"}})},
         "text done"},
        {{delta("response.output_text.delta", "a"), delta("response.text.delta", "b"),
          event({{"type", "response.output_text.done"}, {"text", " output text "}})},
         "output text"},
        {{delta("response.output_audio_transcript.delta", " only "),
          delta("response.output_text.delta", "deltas\n")},
         "only deltas"},
        // Nothing usable, or only white space: no answer.
        {{}, std::nullopt},
        {{event({{"type", "response.function_call_arguments.done"},
                 {"call_id", "c"},
                 {"arguments", R"({"text":" \n\t "})"}}),
          delta("response.output_audio_transcript.delta", "ignored")},
         std::nullopt},
    };
    // Each case gets a fresh machine, because a machine ignores everything after its
    // response.done.
    for (const auto& c : cases) {
        ResponseMachine m(true);
        feed(m, c.messages);
        auto done = m.on_message(DONE);
        EXPECT_TRUE(done.finished);
        // The cases have no names, so the message count labels the one that failed.
        EXPECT_EQ(done.answer, c.answer) << c.messages.size();
    }
}

TEST(ResponseMachine, WhiteSpaceAfterAnAcknowledgedCallIsNoAnswer) {
    ResponseMachine m(true);
    feed(m, {event({{"type", "response.function_call_arguments.done"},
                    {"call_id", "call_9"},
                    {"arguments", R"({"text":"\u3000 \n"})"}})});
    auto done = m.on_message(DONE);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.answer, std::nullopt);
    ASSERT_EQ(done.frames.size(), 1u);
    EXPECT_NE(done.frames[0].find(R"("call_id":"call_9")"), std::string::npos);
}

TEST(ResponseMachine, ModalitiesErrorIsAnsweredEveryTime) {
    ResponseMachine m(true);
    // The match ignores case and needs only the fragment "modalit". Each repeat gets the same two
    // frames, with no limit on how many times.
    for (const char* message : {"Modalities [text] not supported", "bad MODALITY", "modalit"}) {
        auto step = m.on_message(error_event(message));
        EXPECT_FALSE(step.finished);
        EXPECT_EQ(step.frames, (Frames{MODALITIES, RESPONSE_CREATE})) << message;
    }
    // A message naming both is a modalities error: the tools stay.
    EXPECT_EQ(m.on_message(error_event("tool needs another modality")).frames,
              (Frames{MODALITIES, RESPONSE_CREATE}));
    // The modalities check runs before the tool check. A message that names both gets the
    // modalities answer, and tools_on() stays true.
    EXPECT_TRUE(m.tools_on());
}

TEST(ResponseMachine, ToolErrorIsAnsweredOncePerSession) {
    ResponseMachine m(true);
    auto first = m.on_message(error_event("Tool choice 'required' is not allowed"));
    EXPECT_FALSE(first.finished);
    // The tool fallback turns tools off and asks again. tools_on() going false records that the
    // fallback has been used, and it is also the value the next machine is built from.
    EXPECT_EQ(first.frames, (Frames{TOOLS_OFF, RESPONSE_CREATE}));
    EXPECT_FALSE(m.tools_on());
    auto second = m.on_message(error_event("TOOLS unsupported"));
    // "TOOLS unsupported" also matches regardless of case. With the fallback already used, the
    // response ends with no answer and nothing is sent.
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.answer, std::nullopt);
    EXPECT_TRUE(second.frames.empty());

    // The next response of the same session no longer has the fallback.
    ResponseMachine next(m.tools_on());
    // A machine built with tools_on() false treats even its first tool error as final.
    EXPECT_TRUE(next.on_message(error_event("tool")).finished);
}

TEST(ResponseMachine, OtherErrorsEndWithoutAnswer) {
    // The cases are an unmatched message, an error with no object, an error given as the string
    // "tool", and a non-string message. The string "tool" is not read as a message, so it does not
    // trigger the tool fallback.
    for (const std::string& msg : {error_event("rate limit"), event({{"type", "error"}}),
                                   event({{"type", "error"}, {"error", "tool"}}),
                                   event({{"type", "error"}, {"error", {{"message", 5}}}})}) {
        ResponseMachine m(true);
        auto step = m.on_message(msg);
        EXPECT_TRUE(step.finished) << msg;
        EXPECT_EQ(step.answer, std::nullopt);
        EXPECT_TRUE(step.frames.empty());
    }
}

// Each malformed or unknown input is skipped without finishing, reporting or sending anything:
// empty text, non-JSON, a JSON array, a numeric type, a missing type, unknown types, a non-string
// or missing delta, truncated JSON, and bytes that are not UTF-8.
TEST(ResponseMachine, MalformedAndUnknownMessagesChangeNothing) {
    ResponseMachine m(true);
    auto run = feed(m, {"", "not json", "[1,2]", "{\"type\":5}", "{\"delta\":\"x\"}",
                        R"({"type":"session.updated"})", R"({"type":"response.created"})",
                        R"({"type":"response.output_text.delta","delta":7})",
                        R"({"type":"response.function_call_arguments.delta"})",
                        R"({"type":"response.output_text.delta","delta":"ok)", "\xff\xfe",
                        delta("response.output_text.delta", "kept")});
    EXPECT_FALSE(run.last.finished);
    EXPECT_EQ(run.progress, std::vector<std::string>{"kept"});
    // The one valid delta both reported progress and becomes the fallback answer at response.done.
    EXPECT_EQ(m.on_message(DONE).answer, "kept");
}

}  // namespace
}  // namespace kivo::grok
