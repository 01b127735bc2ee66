// Tells a device thread that its running stream has failed: the library reported it (the sound
// server went away), or the stream went quiet for longer than its stall bound (a server that
// hangs reports nothing). The thread waits on it instead of on its stop signal alone.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/audio_host.hpp"
#include "kit/clock.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

// Why a stream that went quiet counts as failed.
inline constexpr std::string_view STALLED_REASON = "the audio device stopped calling back";

class StreamWatch {
  public:
    explicit StreamWatch(Clock& clock);

    // The stream has started: from now on it must call back at least every `stall_bound`
    // (nothing: no bound).
    void arm(std::optional<Duration> stall_bound);
    // The stream called back (the library's thread). Takes no lock.
    void beat();
    // The library reported the stream dead (any thread). The first reason is kept.
    void fail(std::string reason);

    // Blocks until `stop` is ready (gives nothing) or the stream has failed (gives why).
    std::optional<std::string> wait(OneShotReceiver<std::monostate>& stop);

  private:
    Clock& clock_;
    std::optional<Duration> bound_;
    std::atomic<TimePoint::rep> last_beat_;
    std::mutex mutex_;
    OneShotSender<std::string> failed_tx_;
    OneShotReceiver<std::string> failed_rx_;
};

// The life of an opened stream on its device thread, the same for the microphone and the
// speakers: starts it, reports the start on `ready`, keeps it until `stop` or its failure (which
// `watch`, fed by the stream's callbacks, tells), then lets it go at once: a failed stream may
// hold a dead server's connection. A failure is logged as the `device` stream's ("microphone's")
// and sent on `failed`.
void run_stream(std::unique_ptr<AudioStream> stream, StreamWatch& watch,
                OneShotSender<std::expected<void, std::string>>& ready,
                OneShotReceiver<std::monostate>& stop, OneShotSender<std::string>& failed,
                std::string_view device);

}  // namespace kivo::audio
