// The running transcript of a dictation: what the speech service's messages say, and the text the
// HUD shows and the cursor finally gets. Pure functions, fed one socket message at a time.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// `committed`: text of the finished utterances; `current`: the utterance in progress.
struct TranscriptState {
    std::string committed;
    std::string current;

    bool operator==(const TranscriptState&) const = default;
};

// One message of the speech-to-text socket, as far as dictation cares.
struct SttMessage {
    enum class Kind {
        Ignored,   // not a JSON object, another type, or a transcript without string data
        Text,      // "TranscriptInterim" or "TranscriptText": `data` is the utterance so far
        Endpoint,  // "TranscriptEndpoint": the utterance is finished
        Error,     // "TranscriptError" or "error"
    };
    Kind kind = Kind::Ignored;
    std::string data;

    bool operator==(const SttMessage&) const = default;
};

SttMessage parse_stt_message(std::string_view text);

// What applying a message did to the state.
enum class TranscriptEffect { None, Changed, Endpoint, Error };

// Applies one message. A transcript whose data starts with `committed` (byte-wise) carries only
// the rest as the utterance in progress; any other data replaces it whole. An endpoint commits the
// utterance in progress. An error leaves the state as it is.
TranscriptEffect apply_stt_message(TranscriptState& state, const SttMessage& message);

// Moves a non-empty `current` onto `committed` (as an endpoint does).
void commit_current(TranscriptState& state);

// Whether a transcript message starts by repeating the committed text (which is then cut off), as
// opposed to a new utterance that only begins with the same letters.
bool repeats_committed(std::string_view text, std::string_view committed);

// a then b, with one space between them only when both are non-empty, a does not end with white
// space and b does not start with it (Unicode white space).
std::string join_words(std::string_view a, std::string_view b);

// The text shown and inserted: join_words(committed, current) split at spaces, line feeds and
// tabs, empty pieces dropped, joined with single spaces. Other characters (CR included) stay.
std::string final_text(const TranscriptState& state);

}  // namespace kivo
