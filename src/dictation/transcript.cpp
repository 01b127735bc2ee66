/*
 * Parses each speech-to-text socket message into a kind plus text, then folds it into a
 * TranscriptState that holds the finished utterances and the one in progress. A text message
 * replaces the utterance in progress, minus a leading copy of the committed text when that copy
 * ends at a word boundary. An endpoint moves the utterance onto the committed text, and an error
 * leaves the state alone. join_words glues the two parts together, and final_text collapses the
 * result into single-spaced words for display and insertion.
 */
#include "dictation/transcript.hpp"

#include <nlohmann/json.hpp>

#include "kit/utf8.hpp"

namespace kivo {

SttMessage parse_stt_message(std::string_view text) {
    // Not JSON (including invalid UTF-8) parses to a discarded value: ignored, never thrown.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    // Arrays, numbers, strings and discarded parses all fall back to the default Ignored message.
    if (!j.is_object()) return {};
    const auto type = j.find("type");
    if (type == j.end() || !type->is_string()) return {};
    const auto& name = type->get_ref<const std::string&>();
    if (name == "TranscriptInterim" || name == "TranscriptText") {
        const auto data = j.find("data");
        if (data == j.end() || !data->is_string()) return {};
        // Interim and final transcripts are treated alike: each carries the whole utterance so
        // far, not a delta.
        return {SttMessage::Kind::Text, data->get<std::string>()};
    }
    if (name == "TranscriptEndpoint") return {SttMessage::Kind::Endpoint, {}};
    if (name == "TranscriptError" || name == "error") return {SttMessage::Kind::Error, {}};
    return {};
}

bool repeats_committed(std::string_view text, std::string_view committed) {
    // An empty committed text has nothing to strip, so the whole message becomes the utterance in
    // progress.
    if (committed.empty() || !text.starts_with(committed)) return false;
    // "So" then "Something else" is a new utterance that merely begins alike: cutting "So" off
    // would leave "mething else". The prefix is the committed text only where a word ends.
    if (text.size() == committed.size()) return true;
    return !is_word_char(decode_before(committed, committed.size()).code_point) ||
           !is_word_char(decode_at(text, committed.size()).code_point);
}

void commit_current(TranscriptState& state) {
    if (state.current.empty()) return;
    state.committed = join_words(state.committed, state.current);
    state.current.clear();
}

TranscriptEffect apply_stt_message(TranscriptState& state, const SttMessage& message) {
    switch (message.kind) {
        case SttMessage::Kind::Text:
            if (repeats_committed(message.data, state.committed))
                state.current = message.data.substr(state.committed.size());
            else
                state.current = message.data;
            return TranscriptEffect::Changed;
        case SttMessage::Kind::Endpoint:
            commit_current(state);
            return TranscriptEffect::Endpoint;
        case SttMessage::Kind::Error:
            return TranscriptEffect::Error;
        case SttMessage::Kind::Ignored:
            break;
    }
    return TranscriptEffect::None;
}

std::string join_words(std::string_view a, std::string_view b) {
    std::string out;
    // One extra byte covers the single space that may be inserted.
    out.reserve(a.size() + b.size() + 1);
    out.append(a);
    if (!a.empty() && !b.empty() && !is_white_space(decode_before(a, a.size()).code_point) &&
        !is_white_space(decode_at(b, 0).code_point))
        out.push_back(' ');
    out.append(b);
    return out;
}

std::string final_text(const TranscriptState& state) {
    const std::string joined = join_words(state.committed, state.current);
    std::string out;
    out.reserve(joined.size());
    std::size_t start = 0;
    while (start < joined.size()) {
        // "a  b\tc" splits into "a", "", "b" and "c"; the empty piece is dropped, giving "a b c".
        const std::size_t end = joined.find_first_of(" \n\t", start);
        const std::size_t stop = end == std::string::npos ? joined.size() : end;
        if (stop > start) {
            if (!out.empty()) out.push_back(' ');
            out.append(joined, start, stop - start);
        }
        // Skips the separator. When stop is the size, start passes the end and the loop stops, so
        // a trailing separator adds nothing.
        start = stop + 1;
    }
    return out;
}

}  // namespace kivo
