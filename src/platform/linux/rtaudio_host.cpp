// RtAudio behind the AudioHost port.
//
// Closing: RtAudio's PulseAudio back end reads from the device while holding the stream's mutex,
// and stopStream / abortStream / closeStream all take that mutex, so they hang for as long as a
// source delivers nothing (a pipe source without a writer: for ever). A stream is therefore shut
// in two steps: a gate first stops the callback from reaching our code (bounded: the callback
// never waits on anything slow), then the library's close runs on a helper thread that we wait
// for only up to a bound.
//
// A sound server that goes away: every read or write of RtAudio's PulseAudio back end then fails
// at once, and its callback thread goes round calling our data callback (with the last buffer
// again) and failing, as fast as it can. The library says so through its error callback, on that
// same thread; from then on our data callback asks the library to abort the stream, which parks
// its thread, and the stream's owner hears of the failure once.
#include "platform/linux/rtaudio_host.hpp"

#include <rtaudio/RtAudio.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "audio/bounded_close.hpp"
#include "platform/linux/pulse_probe.hpp"

namespace kivo::audio {

namespace {

using namespace std::chrono_literals;

// How long dropping a stream may wait for the library to close it.
constexpr Duration kCloseBound = 500ms;
// Buffers of 10 ms. RtAudio's "default" (0 frames) gives empty buffers in a busy loop on
// PulseAudio, so the size is always set.
constexpr unsigned kBuffersPerSecond = 100;
// Server-side buffering of a playback stream, in device buffers: small, so that closing the
// stream silences it at once and `drained` is close to what is heard.
constexpr unsigned kPlaybackBuffers = 8;
// How long asking the sound server for its default devices may take.
constexpr std::chrono::milliseconds kProbeBound = 2s;
// How long a running stream may go without a buffer (200 of them) before it counts as failed.
constexpr Duration kStallBound = 2s;
// What a data callback returns to have RtAudio abort the stream: stop at once, without draining.
constexpr int kAbortStream = 2;

std::unique_ptr<RtAudio> make_rtaudio() {
#if defined(__linux__)
    auto rt = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
#else
    auto rt = std::make_unique<RtAudio>();
#endif
    rt->showWarnings(false);
    return rt;
}

RtAudioFormat to_rtaudio(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32:
            return RTAUDIO_FLOAT32;
        case SampleFormat::I16:
            return RTAUDIO_SINT16;
        case SampleFormat::I32:
            return RTAUDIO_SINT32;
        case SampleFormat::I8:
            return RTAUDIO_SINT8;
        case SampleFormat::F64:
            return RTAUDIO_FLOAT64;
        default:
            return 0;
    }
}

// One native type of the device, preferring the ones we convert. A device that offers only
// 24-bit samples is read as 32-bit (RtAudio widens them without loss).
std::expected<SampleFormat, std::string> native_format(RtAudioFormat mask) {
    if (mask & RTAUDIO_FLOAT32) return SampleFormat::F32;
    if (mask & RTAUDIO_SINT16) return SampleFormat::I16;
    if (mask & RTAUDIO_SINT32) return SampleFormat::I32;
    if (mask & RTAUDIO_SINT24) return SampleFormat::I32;
    if (mask & RTAUDIO_SINT8) return SampleFormat::I8;
    if (mask & RTAUDIO_FLOAT64) return SampleFormat::F64;
    return std::unexpected("audio device reports no sample format");
}

std::optional<DeviceId> default_device(bool input) {
#if defined(__linux__)
    // RtAudio 5 dereferences the server's default sink and source names while listing devices
    // and crashes when either is missing, so it is not asked unless the server has both: a
    // microphone without speakers is reported as no input device rather than crashing.
    const auto defaults = probe_pulse_defaults(kProbeBound);
    if (!defaults || !defaults->has_sink || !defaults->has_source) return std::nullopt;
#endif
    try {
        auto rt = make_rtaudio();
        if (rt->getDeviceCount() == 0) return std::nullopt;
        const unsigned id = input ? rt->getDefaultInputDevice() : rt->getDefaultOutputDevice();
        const auto info = rt->getDeviceInfo(id);
        if (!info.probed) return std::nullopt;
        if ((input ? info.inputChannels : info.outputChannels) == 0) return std::nullopt;
        return id;
    } catch (const RtAudioError&) {
        return std::nullopt;
    }
}

std::expected<StreamConfig, std::string> device_config(DeviceId device, bool input) {
    try {
        auto rt = make_rtaudio();
        const auto info = rt->getDeviceInfo(device);
        if (!info.probed) return std::unexpected("audio device could not be probed");
        StreamConfig config;
        config.channels = input ? info.inputChannels : info.outputChannels;
        config.rate = info.preferredSampleRate;
        if (config.rate == 0 && !info.sampleRates.empty()) config.rate = info.sampleRates.back();
        if (config.rate == 0) return std::unexpected("audio device reports no sample rate");
        auto format = native_format(info.nativeFormats);
        if (!format) return std::unexpected(format.error());
        config.format = *format;
        return config;
    } catch (const RtAudioError& e) {
        return std::unexpected(e.getMessage());
    }
}

// What the library's callback thread reaches through its user pointer.
struct StreamCore {
    std::mutex gate;
    bool open = true;
    bool failed = false;
    unsigned channels = 1;
    std::size_t sample_bytes = 4;
    InputCallback input;
    OutputCallback output;
    FailureCallback on_failure;
};

// The stream whose callback thread this is. RtAudio's error callback carries no user pointer,
// but the errors of a running stream are raised on its own callback thread, right after the
// failed read or write; errors raised elsewhere (by our own stop and close) find none.
thread_local StreamCore* callback_core = nullptr;

void on_stream_error(RtAudioError::Type, const std::string& text) {
    StreamCore* core = callback_core;
    if (core == nullptr) return;
    FailureCallback failed;
    {
        std::lock_guard lock(core->gate);
        core->failed = true;
        if (core->open) failed = std::move(core->on_failure);
    }
    if (failed) failed(text);
}

int on_buffer(void* out, void* in, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    callback_core = core;
    const std::size_t n = static_cast<std::size_t>(frames) * core->channels;
    std::lock_guard lock(core->gate);
    if (!core->open || core->failed) {
        if (out) std::memset(out, 0, n * core->sample_bytes);
        // A failed stream's input buffer is stale; aborting stops the library's busy loop.
        return core->failed ? kAbortStream : 0;
    }
    if (in && core->input) core->input(in, n);
    if (out && core->output) core->output(out, n);
    return 0;
}

class RtAudioStream final : public AudioStream {
  public:
    RtAudioStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<StreamCore> core, unsigned frames)
        : rt_(std::move(rt)), core_(std::move(core)), frames_(frames) {}

    ~RtAudioStream() override {
        // Our callbacks are let go of here, not when the library is done: what they hold (the
        // frame sink with its queue, say) must not outlive the stream even if the close hangs.
        InputCallback input;
        OutputCallback output;
        FailureCallback failed;
        {
            std::lock_guard lock(core_->gate);
            core_->open = false;
            input = std::move(core_->input);
            output = std::move(core_->output);
            failed = std::move(core_->on_failure);
        }
        // The helper owns the library object and the callback's data until the library lets go;
        // if that overruns the bound, both live on with it.
        close_within(
            [rt = std::move(rt_), core = std::move(core_)]() mutable {
                try {
                    if (rt->isStreamRunning()) rt->abortStream();
                    if (rt->isStreamOpen()) rt->closeStream();
                } catch (const RtAudioError&) {
                }
                rt.reset();
                core.reset();
            },
            kCloseBound);
    }

    std::expected<void, std::string> start() override {
        try {
            rt_->startStream();
            return {};
        } catch (const RtAudioError& e) {
            return std::unexpected(e.getMessage());
        }
    }

    std::size_t buffer_frames() const override { return frames_; }
    std::optional<Duration> stall_bound() const override { return kStallBound; }

  private:
    std::unique_ptr<RtAudio> rt_;
    std::unique_ptr<StreamCore> core_;
    unsigned frames_;
};

std::expected<std::unique_ptr<AudioStream>, std::string> open_stream(DeviceId device,
                                                                     const StreamConfig& config,
                                                                     InputCallback input,
                                                                     OutputCallback output,
                                                                     FailureCallback failed) {
    const RtAudioFormat format = to_rtaudio(config.format);
    if (format == 0) return std::unexpected(unsupported_format_error(config.format));
    try {
        auto rt = make_rtaudio();
        auto core = std::make_unique<StreamCore>();
        core->channels = config.channels == 0 ? 1 : config.channels;
        core->sample_bytes = sample_bytes(config.format);
        core->input = std::move(input);
        core->output = std::move(output);
        core->on_failure = std::move(failed);

        RtAudio::StreamParameters params;
        params.deviceId = device;
        params.nChannels = config.channels;
        RtAudio::StreamOptions options;
        const bool is_input = static_cast<bool>(core->input);
        if (!is_input) options.numberOfBuffers = kPlaybackBuffers;
        unsigned frames = std::max(1u, config.rate / kBuffersPerSecond);
        rt->openStream(is_input ? nullptr : &params, is_input ? &params : nullptr, format,
                       config.rate, &frames, &on_buffer, core.get(), &options, &on_stream_error);
        return std::make_unique<RtAudioStream>(std::move(rt), std::move(core), frames);
    } catch (const RtAudioError& e) {
        return std::unexpected(e.getMessage());
    }
}

}  // namespace

std::optional<DeviceId> RtAudioHost::default_input_device() {
    return default_device(true);
}
std::optional<DeviceId> RtAudioHost::default_output_device() {
    return default_device(false);
}

std::expected<StreamConfig, std::string> RtAudioHost::input_config(DeviceId device) {
    return device_config(device, true);
}
std::expected<StreamConfig, std::string> RtAudioHost::output_config(DeviceId device) {
    return device_config(device, false);
}

std::expected<std::unique_ptr<AudioStream>, std::string> RtAudioHost::open_input(
    DeviceId device, const StreamConfig& config, InputCallback callback, FailureCallback failed) {
    if (!callback) return std::unexpected("no input callback");
    return open_stream(device, config, std::move(callback), nullptr, std::move(failed));
}

std::expected<std::unique_ptr<AudioStream>, std::string> RtAudioHost::open_output(
    DeviceId device, const StreamConfig& config, OutputCallback callback, FailureCallback failed) {
    if (!callback) return std::unexpected("no output callback");
    return open_stream(device, config, nullptr, std::move(callback), std::move(failed));
}

}  // namespace kivo::audio
