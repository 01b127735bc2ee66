// Microphone capture: a thread per capture opens the default input device and streams its audio,
// converted to 16 kHz mono 16-bit frames of 100 ms, to a frame sink, with a level per buffer.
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
// make a whole frame; finish_capture delivers them as a last, shorter frame.
class CaptureHandle {
  public:
    CaptureHandle(CaptureHandle&&) noexcept = default;
    CaptureHandle& operator=(CaptureHandle&& other) noexcept;
    ~CaptureHandle();

  private:
    friend std::expected<CaptureHandle, std::string> start_capture(AudioHost&, FrameSink,
                                                                   LevelSink);
    friend void finish_capture(CaptureHandle handle);
    CaptureHandle(OneShotSender<std::monostate> stop, std::shared_ptr<CaptureShared> shared,
                  FrameSink frames, std::thread thread);
    // Sends the stop signal and waits for the capture thread, which closes the stream.
    void stop();

    OneShotSender<std::monostate> stop_;
    std::shared_ptr<CaptureShared> shared_;
    FrameSink frames_;
    std::thread thread_;
};

// Opens the default input device on a new capture thread and waits until it runs. Fails with
// "no input device", "unsupported sample format X", "mic thread ended" or the library's text.
std::expected<CaptureHandle, std::string> start_capture(AudioHost& host, FrameSink frames,
                                                        LevelSink level);

// Stops the capture; the remaining bytes (if any) go to the frame sink as the very last frame.
void finish_capture(CaptureHandle handle);

}  // namespace kivo::audio
