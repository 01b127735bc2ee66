// Microphone capture: a thread per capture opens the default input device and streams its audio,
// converted to 16 kHz mono 16-bit frames of 100 ms, into a channel the consumer waits on, with a
// level per buffer to a level sink.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "audio/audio_host.hpp"
#include "audio/capture_pipeline.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

// One running capture. Dropping it stops the capture and throws away the bytes that did not
// make a whole frame; finish_capture sends them as a last, shorter frame. Either way the
// capture's sender is gone afterwards, so the channel ends once no other sender is left.
class CaptureHandle {
  public:
    CaptureHandle(CaptureHandle&&) noexcept = default;
    CaptureHandle& operator=(CaptureHandle&& other) noexcept;
    ~CaptureHandle();

  private:
    friend std::expected<CaptureHandle, std::string> start_capture(AudioHost&, Sender<Frame>,
                                                                   LevelSink, Clock&);
    friend void finish_capture(CaptureHandle handle);
    friend OneShotReceiver<std::string>& failed(CaptureHandle& handle);
    CaptureHandle(OneShotSender<std::monostate> stop, OneShotReceiver<std::string> failed,
                  std::shared_ptr<CaptureShared> shared, std::thread thread, Clock& clock);
    // Stops sending (after the remainder, when `send_rest`), then stops the capture thread, which
    // closes the stream. Waits for the close only up to a bound: a device that stopped
    // delivering may hold it for ever.
    void stop(bool send_rest);
    // Stops sending and leaves the thread to close the stream whenever its start returns.
    void abandon();
    // Takes the sender out, so that the callback sends nothing more, and sends `rest` if asked.
    void close_frames(bool send_rest);

    OneShotSender<std::monostate> stop_;
    OneShotReceiver<std::string> failed_;
    std::shared_ptr<CaptureShared> shared_;
    std::thread thread_;
    Clock* clock_ = nullptr;
};

// Opens the default input device on a new capture thread and waits until it runs, at most 3 s.
// `clock` times the start, the stop and the stall watch.
// Whole frames go to `frames` in order. Fails with "no input device", "unsupported sample format
// X", "mic thread ended", "mic thread did not start" or the library's text; the sender is
// dropped then.
std::expected<CaptureHandle, std::string> start_capture(AudioHost& host, Sender<Frame> frames,
                                                        LevelSink level,
                                                        Clock& clock = system_clock());

// Stops the capture; the remaining bytes (if any) are sent as the very last frame.
void finish_capture(CaptureHandle handle);

// Ready once the running capture has failed by itself: its stream failed (the sound server went
// away) or stopped calling back for longer than the stream's stall bound. The value is the
// reason; a capture thread that ended without one counts as failed too. The stream is closed by
// then; the handle still has to be dropped or finished.
OneShotReceiver<std::string>& failed(CaptureHandle& handle);

}  // namespace kivo::audio
