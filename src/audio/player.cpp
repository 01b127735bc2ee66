// The player thread and the player handle.
#include "audio/player.hpp"

#include <chrono>
#include <thread>

#include "audio/stream_watch.hpp"

namespace kivo::audio {

namespace {

// How long starting may take before the device counts as not answering (a hung sound server).
constexpr Duration kStartBound = std::chrono::seconds(3);

using Ready = std::expected<void, std::string>;

void run_player(AudioHost& host, Clock& clock, const std::shared_ptr<PlayerShared>& shared,
                OneShotSender<Ready>& ready, OneShotReceiver<std::monostate>& stop,
                OneShotSender<std::string>& failed) {
    auto fail = [&](std::string text) { ready.send(std::unexpected(std::move(text))); };

    const auto device = host.default_output_device();
    if (!device) return fail("no output device");
    const auto config = host.output_config(*device);
    if (!config) return fail(config.error());
    if (config->rate == 0) return fail("audio device reports no sample rate");

    {
        std::lock_guard lock(shared->feed_mutex);
        // From the source rate to the device's, starting from a fresh state.
        shared->decoder.resampler = Resampler::between(kPlaybackSourceRate, config->rate);
    }

    if (!is_accepted(config->format)) return fail(unsupported_format_error(config->format));
    const SampleFormat format = config->format;
    const unsigned channels = config->channels;
    auto watch = std::make_shared<StreamWatch>(clock);
    auto stream = host.open_output(
        *device, *config,
        [shared, watch, format, channels](void* out, std::size_t n) {
            watch->beat();
            std::lock_guard lock(shared->mutex);
            fill_output(shared->state, format, channels, out, n);
        },
        [watch](std::string reason) { watch->fail(std::move(reason)); });
    if (!stream) return fail(stream.error());
    run_stream(std::move(*stream), *watch, ready, stop, failed, "speakers'");
}

// An exception ends the thread without a report; start_player then says "player thread ended".
// An exception while playing drops `failed` without a value, which counts as a failure too.
void player_thread(AudioHost& host, Clock& clock, std::shared_ptr<PlayerShared> shared,
                   OneShotSender<Ready> ready, OneShotReceiver<std::monostate> stop,
                   OneShotSender<std::string> failed) {
    try {
        run_player(host, clock, shared, ready, stop, failed);
    } catch (...) {
    }
}

}  // namespace

PlayerHandle::PlayerHandle(OneShotReceiver<std::monostate> drained,
                           OneShotReceiver<std::string> failed, OneShotSender<std::monostate> stop,
                           std::shared_ptr<PlayerShared> shared)
    : drained_(std::move(drained)),
      failed_(std::move(failed)),
      stop_(std::move(stop)),
      shared_(std::move(shared)) {}

PlayerHandle& PlayerHandle::operator=(PlayerHandle&& other) noexcept {
    if (this != &other) {
        if (stop_) stop_.send(std::monostate{});
        drained_ = std::move(other.drained_);
        failed_ = std::move(other.failed_);
        stop_ = std::move(other.stop_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

PlayerHandle::~PlayerHandle() {
    if (stop_) stop_.send(std::monostate{});
}

std::expected<PlayerHandle, std::string> start_player(AudioHost& host, Clock& clock) {
    auto shared = std::make_shared<PlayerShared>();
    auto [drained_tx, drained_rx] = make_oneshot<std::monostate>();
    shared->state.drained = std::move(drained_tx);
    auto [ready_tx, ready_rx] = make_oneshot<Ready>();
    auto [stop_tx, stop_rx] = make_oneshot<std::monostate>();
    auto [failed_tx, failed_rx] = make_oneshot<std::string>();
    std::thread(player_thread, std::ref(host), std::ref(clock), shared, std::move(ready_tx),
                std::move(stop_rx), std::move(failed_tx))
        .detach();
    PlayerHandle handle(std::move(drained_rx), std::move(failed_rx), std::move(stop_tx),
                        std::move(shared));
    // Given up at the bound, the handle's drop tells the thread to close the stream as soon as
    // its start returns.
    std::optional<Ready> report;
    switch (ready_rx.recv_until(clock, clock.now() + kStartBound, report)) {
        case RecvStatus::Timeout:
            return std::unexpected("player thread did not start");
        case RecvStatus::Closed:
            return std::unexpected("player thread ended");
        case RecvStatus::Value:
            break;
    }
    if (!*report) return std::unexpected(report->error());
    return handle;
}

void push_pcm(PlayerHandle& handle, std::span<const std::uint8_t> chunk) {
    if (!handle.shared_) return;
    auto& shared = *handle.shared_;
    // The pushers' own lock keeps the blocks in the order their chunks came; the callback's lock
    // is held only to hand the finished block over, and played blocks are freed outside it.
    std::lock_guard feeding(shared.feed_mutex);
    std::vector<float> block;
    decode_pcm(shared.decoder, chunk, block);
    std::vector<std::vector<float>> played;
    {
        std::lock_guard lock(shared.mutex);
        played = hand_over(shared.state, std::move(block));
    }
}

void finish(PlayerHandle& handle) {
    if (!handle.shared_) return;
    std::lock_guard lock(handle.shared_->mutex);
    handle.shared_->state.ended = true;
}

OneShotReceiver<std::monostate>& drained(PlayerHandle& handle) {
    return handle.drained_;
}

OneShotReceiver<std::string>& failed(PlayerHandle& handle) {
    return handle.failed_;
}

}  // namespace kivo::audio
