// Fuzz target for what the realtime model sends back: any sequence of server messages through the
// response state machine, and well-formed streamed deliver_text arguments split anywhere, mixed
// with other events. Besides crashes and undefined behaviour it checks what the card and the
// session rely on: frames are only the known client frames, the tool fallback happens at most once,
// nothing counts after the end, an answer is trimmed and not empty, and partial text of a
// well-formed call only ever grows towards the text the final parse gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "grok/realtime_arguments.hpp"
#include "grok/realtime_frames.hpp"
#include "grok/realtime_response.hpp"
#include "kit/utf8.hpp"

using namespace kivo;
using namespace kivo::grok;
using json = nlohmann::json;

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

const char* const TYPES[] = {
    "error",
    "response.function_call_arguments.delta",
    "response.function_call_arguments.done",
    "response.output_audio_transcript.delta",
    "response.output_audio_transcript.done",
    "response.text.delta",
    "response.text.done",
    "response.output_text.delta",
    "response.output_text.done",
    "response.done",
    "response.created",
};

std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A message: raw bytes, or an event of a known type with fuzzed members.
std::string some_message(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(512);
    json e = {{"type", TYPES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(TYPES) - 1)]}};
    const int members = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < members; ++i) {
        static const char* const NAMES[] = {"delta",      "arguments", "call_id",
                                            "transcript", "text",      "error"};
        const char* name = NAMES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(NAMES) - 1)];
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                e[name] = in.ConsumeRandomLengthString(256);
                break;
            case 1:
                e[name] = in.ConsumeIntegral<int>();
                break;
            case 2:
                e[name] = {{"message", in.ConsumeRandomLengthString(64)}};
                break;
            default:
                e[name] = nullptr;
                break;
        }
    }
    return dump(e);
}

// Events that must not change a function call's outcome: transcripts, text, unknown types, and
// bytes that are not JSON.
std::string noise(FuzzedDataProvider& in) {
    static const char* const KINDS[] = {"response.output_audio_transcript.delta",
                                        "response.output_text.delta",
                                        "response.text.done",
                                        "response.output_audio_transcript.done",
                                        "response.created",
                                        "session.updated"};
    if (in.ConsumeBool()) return "x" + in.ConsumeRandomLengthString(64);
    const char* type = KINDS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KINDS) - 1)];
    const std::string value = in.ConsumeRandomLengthString(64);
    return dump({{"type", type}, {"delta", value}, {"text", value}, {"transcript", value}});
}

void check_step(const ResponseStep& step, bool was_finished, bool tools_before, bool tools_after,
                int& tools_off_frames) {
    if (was_finished) {
        require(step.frames.empty() && !step.progress && !step.finished,
                "a message counted after the end");
        return;
    }
    for (const auto& f : step.frames) {
        const bool known = f == RESPONSE_CREATE_FRAME || f == MODALITIES_FRAME ||
                           f == TOOLS_OFF_FRAME || f.starts_with(R"({"item":{"call_id":)");
        require(known, "an unknown frame");
        if (f == TOOLS_OFF_FRAME) ++tools_off_frames;
    }
    require(tools_before || !tools_after, "the tools came back");
    require(tools_off_frames <= 1, "the tool fallback twice");
    if (step.progress) require(!step.progress->empty(), "empty progress reported");
    if (step.answer) {
        require(step.finished, "an answer before the end");
        require(!step.answer->empty(), "an empty answer");
        require(trim_white_space(*step.answer).size() == step.answer->size(),
                "the answer is not trimmed");
    }
}

void arbitrary_messages(FuzzedDataProvider& in) {
    const bool tools_on = in.ConsumeBool();
    ResponseMachine machine(tools_on);
    int tools_off_frames = 0;
    while (in.remaining_bytes() > 0) {
        const bool was_finished = machine.finished();
        const bool tools_before = machine.tools_on();
        ResponseStep step = machine.on_message(some_message(in));
        check_step(step, was_finished, tools_before, machine.tools_on(), tools_off_frames);
    }
}

// A text turned into a deliver_text call streamed in random pieces, among other events.
void well_formed_call(FuzzedDataProvider& in) {
    // The text as the final parse will see it (invalid UTF-8 replaced).
    const std::string final_text =
        json::parse(dump(json(in.ConsumeRandomLengthString(512)))).get<std::string>();
    const bool ascii = in.ConsumeBool();
    const std::string arguments =
        json{{"text", final_text}}.dump(in.ConsumeBool() ? 2 : -1, ' ', ascii);

    ResponseMachine machine(true);
    std::string shown;  // the last partial text of the call reported
    // Every prefix of the buffer decodes to a prefix of the final text.
    for (std::size_t at = 0; at < arguments.size();) {
        std::size_t end = at + in.ConsumeIntegralInRange<std::size_t>(1, 16);
        end = std::min(end, arguments.size());
        while (end < arguments.size() &&
               (static_cast<unsigned char>(arguments[end]) & 0xC0) == 0x80)
            ++end;  // a delta is a JSON string: whole characters only
        const std::string piece = arguments.substr(at, end - at);
        at = end;
        if (auto partial = partial_arguments_text(std::string_view(arguments).substr(0, at)))
            require(final_text.starts_with(*partial), "decoder: not a prefix of the final text");

        if (in.ConsumeBool()) machine.on_message(noise(in));
        ResponseStep step = machine.on_message(
            dump({{"type", "response.function_call_arguments.delta"}, {"delta", piece}}));
        require(!step.finished, "a delta ended the response");
        if (step.progress) {
            require(final_text.starts_with(*step.progress), "progress not a prefix of the text");
            require(step.progress->size() > shown.size(), "progress shrank");
            shown = *step.progress;
        }
    }
    json done = {{"type", "response.function_call_arguments.done"}, {"call_id", "c"}};
    if (in.ConsumeBool()) done["arguments"] = arguments;
    machine.on_message(dump(done));
    ResponseStep end = machine.on_message(R"({"type":"response.done"})");
    require(end.finished, "response.done did not end the response");
    require(end.frames.size() == 1, "the call was not acknowledged");
    const std::string_view trimmed = trim_white_space(final_text);
    if (trimmed.empty())
        require(!end.answer, "a white-space answer");
    else
        require(end.answer && *end.answer == trimmed, "the answer is not the call's text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        arbitrary_messages(in);
    else
        well_formed_call(in);
    return 0;
}
