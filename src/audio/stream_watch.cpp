// The stall and failure watch of one device stream.
#include "audio/stream_watch.hpp"

#include "kit/debug_log.hpp"

namespace kivo::audio {

StreamWatch::StreamWatch(Clock& clock)
    : clock_(clock), last_beat_(clock.now().time_since_epoch().count()) {
    auto [tx, rx] = make_oneshot<std::string>();
    failed_tx_ = std::move(tx);
    failed_rx_ = std::move(rx);
}

void StreamWatch::arm(std::optional<Duration> stall_bound) {
    bound_ = stall_bound;
    beat();
}

void StreamWatch::beat() {
    last_beat_.store(clock_.now().time_since_epoch().count(), std::memory_order_relaxed);
}

void StreamWatch::fail(std::string reason) {
    std::lock_guard lock(mutex_);
    if (failed_tx_) failed_tx_.send(std::move(reason));
}

std::optional<std::string> StreamWatch::wait(OneShotReceiver<std::monostate>& stop) {
    for (;;) {
        std::optional<TimePoint> deadline;
        if (bound_) {
            const TimePoint last{Duration(last_beat_.load(std::memory_order_relaxed))};
            deadline = last + *bound_;
            if (clock_.now() >= *deadline) return std::string(STALLED_REASON);
        }
        // The stop wins over a failure noticed at the same time: the stream is going anyway.
        const auto ready = wait_any(clock_, {&stop, &failed_rx_}, deadline);
        if (stop.ready()) return std::nullopt;
        if (ready) {
            std::optional<std::string> reason;
            failed_rx_.recv_until(clock_, std::nullopt, reason);
            return reason.value_or("the stream's watch was dropped");
        }
        // At the deadline: the next round tells a stall from a stream that called back meanwhile.
    }
}

void run_stream(std::unique_ptr<AudioStream> stream, StreamWatch& watch,
                OneShotSender<std::expected<void, std::string>>& ready,
                OneShotReceiver<std::monostate>& stop, OneShotSender<std::string>& failed,
                std::string_view device) {
    if (auto started = stream->start(); !started) {
        ready.send(std::unexpected(started.error()));
        return;
    }
    watch.arm(stream->stall_bound());
    ready.send({});
    // Until the stop signal (or its sender gone), unless the stream fails first.
    auto failure = watch.wait(stop);
    stream.reset();
    if (failure) {
        debug_log("audio: the " + std::string(device) + " stream failed: " + *failure);
        failed.send(std::move(*failure));
    }
}

}  // namespace kivo::audio
