// The per-response state machine of the realtime session.
#include "grok/realtime_response.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "grok/realtime_arguments.hpp"
#include "grok/realtime_frames.hpp"
#include "kit/utf8.hpp"

namespace kivo::grok {
namespace {

using json = nlohmann::json;

// A missing member and a non-string member both give nothing.
std::optional<std::string> string_member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// ASCII lower case is enough: the words looked for are ASCII, and no other character lower-cases
// into a run of them.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// Empty when "error" is absent or not an object, so only the final catch-all branch can match it.
std::string error_text(const json& event) {
    auto it = event.find("error");
    if (it == event.end() || !it->is_object()) return {};
    return lower_ascii(string_member(*it, "message").value_or(""));
}

}  // namespace

// An empty step reports no change; the caller sends nothing and shows nothing.
ResponseStep ResponseMachine::report(std::string partial) {
    ResponseStep step;
    // Nothing new to show: the same text again, or no text yet.
    if (partial.empty() || partial == reported_) return step;
    reported_ = partial;
    step.progress = std::move(partial);
    return step;
}

// Setting finished_ makes every later on_message return an empty step.
ResponseStep ResponseMachine::finish(std::optional<std::string> answer) {
    finished_ = true;
    ResponseStep step;
    step.finished = true;
    step.answer = std::move(answer);
    return step;
}

ResponseStep ResponseMachine::on_message(std::string_view text) {
    if (finished_) return {};
    const json event = json::parse(text, nullptr, false);
    if (!event.is_object()) return {};
    const auto type = string_member(event, "type");
    if (!type) return {};

    if (*type == "error") {
        const std::string message = error_text(event);
        ResponseStep step;
        // "modalit" matches both "modality" and "modalities". Unlike the tool fallback, this one
        // is answered each time the error recurs.
        if (message.find("modalit") != std::string::npos) {
            step.frames = {std::string(MODALITIES_FRAME), std::string(RESPONSE_CREATE_FRAME)};
            return step;
        }
        // A second tool error, after the tools are already off, falls through and ends the
        // response without an answer.
        if (tools_on_ && message.find("tool") != std::string::npos) {
            tools_on_ = false;
            step.frames = {std::string(TOOLS_OFF_FRAME), std::string(RESPONSE_CREATE_FRAME)};
            return step;
        }
        return finish(std::nullopt);
    }
    if (*type == "response.function_call_arguments.delta") {
        arguments_ += string_member(event, "delta").value_or("");
        // The whole accumulated buffer is decoded again on each delta. report drops the result
        // when the text has not changed.
        if (auto partial = partial_arguments_text(arguments_)) return report(std::move(*partial));
        return {};
    }
    if (*type == "response.function_call_arguments.done") {
        if (auto id = string_member(event, "call_id")) call_id_ = std::move(*id);
        // When the done event carries no arguments, the joined deltas are parsed instead.
        const std::string arguments = string_member(event, "arguments").value_or(arguments_);
        const json parsed = json::parse(arguments, nullptr, false);
        if (parsed.is_object()) {
            if (auto result = string_member(parsed, "text")) final_arguments_ = std::move(*result);
        }
        return {};
    }
    if (*type == "response.output_audio_transcript.delta" || *type == "response.text.delta" ||
        *type == "response.output_text.delta") {
        transcript_ += string_member(event, "delta").value_or("");
        // Transcript progress is shown only until function-call arguments start arriving, so the
        // tool's text then takes over the display.
        if (arguments_.empty()) return report(transcript_);
        return {};
    }
    if (*type == "response.output_audio_transcript.done") {
        if (auto t = string_member(event, "transcript")) final_transcript_ = std::move(*t);
        return {};
    }
    if (*type == "response.text.done" || *type == "response.output_text.done") {
        if (auto t = string_member(event, "text")) final_transcript_ = std::move(*t);
        return {};
    }
    if (*type == "response.done") {
        std::vector<std::string> frames;
        if (call_id_) frames.push_back(function_call_output_frame(*call_id_));
        // Priority: the tool's final text, then the final transcript, then the joined transcript
        // deltas. A result that is empty or only white space becomes no answer.
        const std::string& result = final_arguments_    ? *final_arguments_
                                    : final_transcript_ ? *final_transcript_
                                                        : transcript_;
        const std::string_view trimmed = trim_white_space(result);
        ResponseStep step =
            finish(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
        // Set after finish, so the last step carries both the acknowledgement and the answer.
        step.frames = std::move(frames);
        return step;
    }
    return {};
}

}  // namespace kivo::grok
