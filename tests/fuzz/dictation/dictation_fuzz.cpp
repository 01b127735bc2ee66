// Fuzz target for the dictation job's handling of the speech service's messages: any bytes, one
// message per line, go to a job that is listening and, from a point the first byte chooses, is
// finishing. Besides crashes and undefined behaviour it checks that a message changes the
// transcript only by the rules, and that what the job shows and inserts is the final text of that
// transcript, in the form the rules give.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/talk_machine.hpp"
#include "dictation/transcript.hpp"
#include "kit/utf8.hpp"

using namespace kivo;

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The shape every shown or inserted text has: single spaces between non-empty pieces, no line
// feed or tab anywhere, nothing blank at either end.
void require_final_shape(const std::string& text) {
    require(text.find_first_of("\n\t") == std::string::npos, "line feed or tab in a final text");
    require(text.find("  ") == std::string::npos, "double space in a final text");
    require(text.empty() || (text.front() != ' ' && text.back() != ' '), "blank at an end");
}

// What one message must do to the transcript.
TranscriptState expected_after(TranscriptState t, const SttMessage& m) {
    if (m.kind == SttMessage::Kind::Text) {
        t.current = m.data.starts_with(t.committed) ? m.data.substr(t.committed.size()) : m.data;
    } else if (m.kind == SttMessage::Kind::Endpoint && !t.current.empty()) {
        const std::string joined = join_words(t.committed, t.current);
        require(joined.starts_with(t.committed) && joined.ends_with(t.current),
                "join_words lost a side");
        require(joined.size() - t.committed.size() - t.current.size() <= 1,
                "join_words added more than a space");
        t.committed = joined;
        t.current.clear();
    }
    return t;
}

template <class T>
const T* as(const TalkEffect& e) {
    return std::get_if<T>(&e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t finish_at = data[0];
    std::vector<std::string> messages;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (;;) {
        const std::size_t feed = rest.find('\n');
        messages.emplace_back(rest.substr(0, feed));
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }

    TalkMachine m(TalkNames{"speech.example", "Claude"});
    TimePoint now{};
    m.on(talk::CaptureStarted{true}, now);
    m.on(talk::Connected{true}, now);
    m.on(talk::SocketOpen{}, now);

    const auto reading = [&] {
        return m.phase() == TalkPhase::Listening || m.phase() == TalkPhase::Finishing;
    };
    for (std::size_t i = 0; i < messages.size() && reading(); ++i) {
        if (i == finish_at && m.phase() == TalkPhase::Listening) m.on(talk::Finish{}, now);
        now += std::chrono::milliseconds(100);
        const bool finishing = m.phase() == TalkPhase::Finishing;
        const SttMessage parsed = parse_stt_message(messages[i]);
        if (parsed.kind == SttMessage::Kind::Text)
            require(is_valid_utf8(parsed.data), "transcript data that is not UTF-8");
        const TranscriptState before = m.transcript();
        const TranscriptState expected = expected_after(before, parsed);

        const TalkEffects effects = m.on(talk::SocketMessage{messages[i]}, now);
        const std::string shown = final_text(m.transcript());
        require_final_shape(shown);

        switch (parsed.kind) {
            case SttMessage::Kind::Ignored:
                require(effects.empty(), "an ignored message had an effect");
                require(m.transcript() == before, "an ignored message changed the transcript");
                break;
            case SttMessage::Kind::Text:
            case SttMessage::Kind::Endpoint:
            case SttMessage::Kind::Error:
                if (finishing && parsed.kind != SttMessage::Kind::Text) {
                    // Delivered: the utterance in progress is committed, the socket closes, the
                    // HUD hides, and the final text, if any, is inserted.
                    TranscriptState committed = expected;
                    if (parsed.kind == SttMessage::Kind::Error)
                        committed = expected_after(before, {SttMessage::Kind::Endpoint, {}});
                    require(m.transcript() == committed, "delivery broke the rules");
                    require(effects.size() >= 2 && as<talk::CloseSocket>(effects[0]) &&
                                as<talk::ShowHud>(effects[1]) &&
                                as<talk::ShowHud>(effects[1])->mode == "hidden",
                            "delivery did not close and hide first");
                    if (effects.size() == 3)
                        require(as<talk::InsertText>(effects[2])->text == shown && !shown.empty(),
                                "inserted text is not the final text");
                    else
                        require(effects.size() == 2 && shown.empty(), "a text was not inserted");
                    break;
                }
                if (parsed.kind == SttMessage::Kind::Error) {
                    require(m.transcript() == before, "an error changed the transcript");
                    require(m.ended(), "an error while listening did not end the job");
                    require(effects.size() == 2 && as<talk::DropCapture>(effects[0]) &&
                                as<talk::ShowHud>(effects[1])->mode == "error",
                            "an error while listening did not show its row");
                    break;
                }
                require(m.transcript() == expected, "a transcript message broke the rules");
                require(effects.size() == 1, "a transcript message showed more than once");
                {
                    const auto* hud = as<talk::ShowHud>(effects[0]);
                    require(hud && hud->mode == "listening" && hud->text == shown,
                            "the HUD does not show the final text");
                    require(hud->note == (finishing ? NOTE_FINISHING : NOTE_LISTENING),
                            "the HUD's note is not the phase's");
                }
                if (finishing)
                    require(*m.timer(TalkTimer::Idle) == now + TalkMachine::FINISH_IDLE,
                            "a change did not restart the idle timer");
                break;
        }
    }
    return 0;
}
