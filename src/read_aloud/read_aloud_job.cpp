// The read-aloud job: player first, then the synthesis task beside it, the two joined by the PCM
// sink; the job only waits for stop, audio or the end and acts on whichever comes.
#include "read_aloud/read_aloud_job.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/player.hpp"
#include "core/app_state.hpp"
#include "grok/synthesis.hpp"
#include "hotkeys/dispatcher.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "kit/debug_log.hpp"
#include "kit/utf8.hpp"
#include "read_aloud/speech_chunks.hpp"

namespace kivo::read_aloud {
namespace {

using grok::PcmBlock;
using grok::VoiceError;
using SynthesisResult = std::expected<void, VoiceError>;

constexpr std::string_view LOADING_NOTE = "Đang tải giọng đọc…";
constexpr std::string_view PLAYING_NOTE = "Đang đọc · Esc để dừng";
constexpr std::string_view FAILED_TITLE = "Không đọc được";
constexpr std::string_view PLAYER_TITLE = "Không phát được âm thanh";
constexpr std::string_view PLAYER_NOTE = "Kiểm tra loa hoặc tai nghe";

// 24 kHz mono 16-bit: 48 000 bytes a second.
Duration audio_length(std::size_t bytes) {
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 1000 / 48);
}

std::string failure_note(const AppState& state, VoiceError error) {
    switch (error) {
        case VoiceError::SignedOut:
            return "Chưa đăng nhập Grok (" + state.endpoints.voice_domain +
                   "): mở Cài đặt từ khay hệ thống";
        case VoiceError::Unreachable:
            return "Không kết nối được " + state.endpoints.voice_domain;
        case VoiceError::RateLimited:
            return "Grok đang giới hạn lượt dùng, thử lại sau ít phút";
        case VoiceError::NoAnswer:
            break;
    }
    return "Grok không trả lời được";
}

// Shows an error row while the job is current; the debug log gets it either way.
void show_error(AppState& state, std::uint64_t generation, std::string_view title,
                std::string_view note) {
    debug_log("read-aloud failed: " + std::string(title) + " / " + std::string(note));
    show_hud_while_current(state, generation, "error", title, note);
}

// Runs the synthesis as a task of its own; its result arrives on the returned one-shot. A task
// that ends abnormally drops the one-shot without a value, which counts as finished. The task
// stops the moment the job's generation ends, even while the service is silent, and requests no
// further chunk.
OneShotReceiver<SynthesisResult> spawn_synthesis(AppState& state, std::uint64_t generation,
                                                 std::vector<std::string> chunks, std::string voice,
                                                 Sender<PcmBlock> sink) {
    auto [result_tx, result_rx] = make_oneshot<SynthesisResult>();
    auto result = std::make_shared<OneShotSender<SynthesisResult>>(std::move(result_tx));
    auto input = std::make_shared<Sender<PcmBlock>>(std::move(sink));
    state.runtime.spawn([&state, generation, chunks = std::move(chunks), voice = std::move(voice),
                         input, result] {
        try {
            WatchChangedFrom<std::uint64_t> stop(state.stop_gen, generation);
            result->send(grok::synthesize_speech(state, chunks, voice, std::move(*input), &stop));
        } catch (...) {
            input->reset();
        }
        *result = OneShotSender<SynthesisResult>();
    });
    return std::move(result_rx);
}

}  // namespace

void listen(const JobEnv& env, std::uint64_t generation) {
    AppState& state = env.state;
    const std::string text = env.text.capture_selection();
    // Esc during the capture ends the job before it shows anything.
    if (state.stop_gen.get() != generation) {
        debug_log("read-aloud stopped during the selection capture");
        return;
    }
    if (trim_white_space(text).empty()) {
        show_error(state, generation, "Chưa bôi đen chữ nào",
                   "Bôi đen một đoạn rồi chạm đôi Shift phải");
        return;
    }
    read_aloud(env, text, generation);
}

void read_aloud(const JobEnv& env, std::string_view text, std::uint64_t generation) {
    AppState& state = env.state;
    auto stop = state.stop_gen.subscribe();
    const auto stopped = [&] { return state.stop_gen.get() != generation; };
    if (stopped()) return;

    const std::string voice = state.prefs().voice;
    std::vector<std::string> chunks = split_for_speech(text);

    const auto player_failed = [&](const std::string& reason) {
        debug_log("read-aloud: the speakers failed: " + reason);
        if (!stopped()) show_error(state, generation, PLAYER_TITLE, PLAYER_NOTE);
    };

    // The player comes first, so the first block plays the moment it arrives.
    auto started = audio::start_player(env.audio);
    if (!started) return player_failed(started.error());
    std::optional<audio::PlayerHandle> player(std::move(*started));
    if (stopped()) return;
    show_hud_while_current(state, generation, "speaking", "", LOADING_NOTE);

    auto [sink_tx, sink] = make_channel<PcmBlock>();
    auto result = spawn_synthesis(state, generation, std::move(chunks), voice, std::move(sink_tx));
    auto& device_failed = audio::failed(*player);
    // Why the speakers failed, once they have: the reason, or the player thread's end.
    const auto failure = [&] {
        std::optional<std::string> reason;
        device_failed.recv_until(state.clock, std::nullopt, reason);
        return reason.value_or("the player thread ended");
    };

    bool heard = false;
    bool was_stopped = false;
    bool lost_device = false;
    std::size_t received = 0;
    for (;;) {
        wait_any(state.clock, {&stop, &sink, &device_failed});
        // A stop wins over audio that came at the same time.
        if (stopped()) {
            was_stopped = true;
            break;
        }
        if (device_failed.ready()) {
            lost_device = true;
            break;
        }
        auto block = sink.try_recv();
        if (!block) {
            if (sink.closed()) break;
            stop.borrow_and_mark();
            continue;
        }
        if (!heard) {
            heard = true;
            show_hud_while_current(state, generation, "speaking", "", PLAYING_NOTE);
        }
        received += block->size();
        audio::push_pcm(*player, *block);
    }

    if (was_stopped || lost_device) {
        // Nobody listens from here on: the synthesis task has seen the stop too (or sees the sink
        // closed at its next block) and ends without requesting more. The speakers fall silent
        // (or are gone) at once, without waiting for it.
        sink.close();
        const std::string reason = lost_device ? failure() : std::string();
        player.reset();
        if (lost_device) player_failed(reason);
        result.recv(state.clock);
        return;
    }

    sink.close();
    const std::optional<SynthesisResult> outcome = result.recv(state.clock);
    if (outcome && !*outcome && !heard) {
        const VoiceError error = outcome->error();
        if (error == VoiceError::SignedOut) {
            state.set_grok_status(SignInStatus::Out);
            push_state(state);
        }
        player.reset();
        // Error rows hide themselves; the job leaves them alone.
        if (!stopped()) show_error(state, generation, FAILED_TITLE, failure_note(state, error));
        return;
    }
    // A failure after some audio was heard is not reported: what arrived plays to its end.

    audio::finish(*player);
    const TimePoint give_up = state.clock.now() + audio_length(received) + DRAIN_GRACE;
    auto& drained = audio::drained(*player);
    wait_any(state.clock, {&stop, &drained, &device_failed}, give_up);
    if (!stopped() && !drained.ready() && device_failed.ready()) {
        const std::string reason = failure();
        player.reset();
        return player_failed(reason);
    }
    player.reset();
    if (!stopped()) show_hud_while_current(state, generation, "hidden", "", "");
}

TaskHandle start_speak_test(const JobEnv& env) {
    const std::uint64_t generation = bump_stop_gen(env.state);
    return env.state.runtime.spawn(
        [env, generation] { read_aloud(env, SPEAK_TEST_SENTENCE, generation); });
}

}  // namespace kivo::read_aloud
