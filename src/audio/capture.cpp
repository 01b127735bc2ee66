// The capture thread and the capture handle.
#include "audio/capture.hpp"

#include <algorithm>
#include <chrono>

#include "audio/bounded_close.hpp"
#include "audio/stream_watch.hpp"

namespace kivo::audio {

namespace {

using namespace std::chrono_literals;

// How long starting may take before the device counts as not answering (a hung sound server).
constexpr Duration kStartBound = 3s;
// How long stopping waits for the thread to close the stream. The stream's own close is bounded
// (well below this); this keeps the stop bounded whatever the device does.
constexpr Duration kStopBound = 1s;

using Ready = std::expected<void, std::string>;

// The body of the capture thread. Each failure before a stream exists is reported once through
// `ready` and ends the thread. Once the stream is open, it goes to run_stream together with the
// watch and all three oneshots.
void run_capture(AudioHost& host, Clock& clock, std::shared_ptr<CaptureShared> shared,
                 LevelSink level, OneShotSender<Ready>& ready,
                 OneShotReceiver<std::monostate>& stop, OneShotSender<std::string>& failed) {
    // Returning the result of `fail` ends the thread; start_capture receives the text as its
    // error.
    auto fail = [&](std::string text) { ready.send(std::unexpected(std::move(text))); };

    const auto device = host.default_input_device();
    if (!device) return fail("no input device");
    const auto config = host.input_config(*device);
    if (!config) return fail(config.error());
    if (config->rate == 0) return fail("audio device reports no sample rate");

    {
        // The state is set under the shared mutex because close_frames reads its pending bytes
        // under the same mutex, from the handle's thread.
        std::lock_guard lock(shared->mutex);
        shared->state = CaptureState::for_device_rate(config->rate);
    }

    if (!is_accepted(config->format)) return fail(unsupported_format_error(config->format));
    auto callback = std::make_shared<CaptureCallback>(shared, config->format, config->channels,
                                                      std::move(level));
    // The watch is beaten on every device buffer and told of library failures, so run_stream can
    // notice a stream that fails or goes quiet.
    auto watch = std::make_shared<StreamWatch>(clock);
    auto stream = host.open_input(
        *device, *config,
        [callback, watch](const void* data, std::size_t n) {
            watch->beat();
            (*callback)(data, n);
        },
        [watch](std::string reason) { watch->fail(std::move(reason)); });
    if (!stream) return fail(stream.error());
    // Room for one device buffer of interleaved samples, at least one channel: 480 frames of
    // stereo reserve 960. A library that reports 0 frames reserves nothing.
    callback->reserve((*stream)->buffer_frames() * std::max(1u, config->channels));
    run_stream(std::move(*stream), *watch, ready, stop, failed, "microphone's");
}

// An exception ends the thread without a report; start_capture then says "mic thread ended".
// An exception while running drops `failed` without a value, which the handle's owner takes for a
// failure too.
void capture_thread(AudioHost& host, Clock& clock, std::shared_ptr<CaptureShared> shared,
                    LevelSink level, OneShotSender<Ready> ready,
                    OneShotReceiver<std::monostate> stop, OneShotSender<std::string> failed) {
    try {
        run_capture(host, clock, std::move(shared), std::move(level), ready, stop, failed);
    } catch (...) {
    }
}

}  // namespace

CaptureHandle::CaptureHandle(OneShotSender<std::monostate> stop,
                             OneShotReceiver<std::string> failed,
                             std::shared_ptr<CaptureShared> shared, std::thread thread,
                             Clock& clock)
    : stop_(std::move(stop)),
      failed_(std::move(failed)),
      shared_(std::move(shared)),
      thread_(std::move(thread)),
      clock_(&clock) {}

// The current capture is stopped first. Assigning over a joinable std::thread would terminate the
// program, and stop moves thread_ out.
CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
        stop(false);
        stop_ = std::move(other.stop_);
        failed_ = std::move(other.failed_);
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
        clock_ = other.clock_;
    }
    return *this;
}

CaptureHandle::~CaptureHandle() {
    stop(false);
}

// A moved-from handle has no shared state and does nothing. The remainder is sent after the lock
// is released.
void CaptureHandle::close_frames(bool send_rest) {
    if (!shared_) return;
    Sender<Frame> frames;
    Frame rest;
    {
        std::lock_guard lock(shared_->mutex);
        frames = std::move(shared_->frames);
        if (send_rest && shared_->state) rest = std::move(shared_->state->pending);
    }
    if (!rest.empty()) frames.send(std::move(rest));
}

// Frames are closed before the thread is told to stop, so the last frame goes out first. After a
// timeout the join runs on close_within's detached helper, and the caller goes on.
void CaptureHandle::stop(bool send_rest) {
    close_frames(send_rest);
    if (stop_) stop_.send(std::monostate{});
    if (thread_.joinable())
        close_within([thread = std::move(thread_)]() mutable { thread.join(); }, kStopBound,
                     *clock_);
}

// No wait at all: the thread may still be blocked opening or starting the device.
void CaptureHandle::abandon() {
    close_frames(false);
    if (stop_) stop_.send(std::monostate{});
    if (thread_.joinable()) thread_.detach();
}

std::expected<CaptureHandle, std::string> start_capture(AudioHost& host, Sender<Frame> frames,
                                                        LevelSink level, Clock& clock) {
    auto shared = std::make_shared<CaptureShared>();
    shared->frames = std::move(frames);
    auto [ready_tx, ready_rx] = make_oneshot<Ready>();
    auto [stop_tx, stop_rx] = make_oneshot<std::monostate>();
    auto [failed_tx, failed_rx] = make_oneshot<std::string>();
    // Host and clock are passed by reference, so both must outlive the thread.
    std::thread thread(capture_thread, std::ref(host), std::ref(clock), shared, std::move(level),
                       std::move(ready_tx), std::move(stop_rx), std::move(failed_tx));
    // The handle exists before the wait, so each early return below drops it, and its destructor
    // stops the thread.
    CaptureHandle handle(std::move(stop_tx), std::move(failed_rx), std::move(shared),
                         std::move(thread), clock);
    std::optional<Ready> report;
    switch (ready_rx.recv_until(clock, clock.now() + kStartBound, report)) {
        // The thread sent nothing within kStartBound.
        case RecvStatus::Timeout:
            // Here stop would wait another kStopBound on a thread that is probably stuck in the
            // device library.
            handle.abandon();
            return std::unexpected("mic thread did not start");
        // The thread ended without a report, as when it threw.
        case RecvStatus::Closed:
            return std::unexpected("mic thread ended");
        case RecvStatus::Value:
            break;
    }
    if (!*report) return std::unexpected(report->error());
    return handle;
}

// The handle is taken by value and destroyed on return; the destructor's second stop finds the
// sender and thread already taken out.
void finish_capture(CaptureHandle handle) {
    handle.stop(true);
}

OneShotReceiver<std::string>& failed(CaptureHandle& handle) {
    return handle.failed_;
}

}  // namespace kivo::audio
