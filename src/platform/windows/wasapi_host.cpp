// WASAPI behind the AudioHost port.
//
// Threads: every stream has a thread of its own that initialises COM, activates the endpoint's
// audio client, waits for the client's buffer event and calls our data callback; the stream's
// methods only hand it requests and wait, each up to a bound, so that an audio service that hangs
// cannot hang a job. The device queries run on a short-lived thread of their own too, so the
// caller's COM state (a window thread's apartment, say) is never touched.
//
// Failure: a removed device or a stopped audio service makes the client's calls fail
// (AUDCLNT_E_DEVICE_INVALIDATED, AUDCLNT_E_SERVICE_NOT_RUNNING); the stream thread then tells the
// owner once, calls back no more and stops. A client that just goes quiet is caught by the
// owner's stall watch.
#include "platform/windows/wasapi_host.hpp"

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/bounded_close.hpp"
#include "platform/windows/com.hpp"

namespace kivo::audio {

namespace {

using namespace std::chrono_literals;
using windows::Com;
using windows::ComThread;
using windows::CoTaskMem;

// How long dropping a stream may wait for its thread to let go of the device.
constexpr Duration kCloseBound = 500ms;
// How long opening (activating and initialising the client) and starting may take.
constexpr Duration kOpenBound = 2s;
constexpr Duration kStartBound = 2s;
// How long a running stream may go without a buffer before it counts as failed.
constexpr Duration kStallBound = 2s;
// Buffer lengths asked of the shared-mode engine, in 100 ns units. Capture still gets an event
// every device period; a long buffer only means a late thread (a busy machine) loses nothing.
// Playback is kept short, so that closing the stream silences it at once and `drained` is close
// to what is heard.
constexpr REFERENCE_TIME kCaptureBuffer = 2'000'000;  // 200 ms
constexpr REFERENCE_TIME kPlaybackBuffer = 800'000;   // 80 ms
// How long the stream thread waits for an event before looking at its stop request again.
constexpr DWORD kWaitSliceMs = 200;

// The wave format subtypes (ksmedia.h declares KSDATAFORMAT_SUBTYPE_*, but MinGW's libraries
// lack them).
constexpr GUID kSubtypePcm{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string hresult_text(const char* what, HRESULT hr) {
    switch (hr) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
            return std::string(what) + ": the audio device was removed";
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
            return std::string(what) + ": the audio service is not running";
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return std::string(what) + ": the audio device does not take this format";
        case AUDCLNT_E_DEVICE_IN_USE:
            return std::string(what) + ": the audio device is in use";
        default:
            break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " (" + code + ")";
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle make_event(bool manual_reset) {
    return Handle(CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr));
}

// Runs `fn` on a thread of its own and returns what it returns.
template <typename F>
auto on_own_thread(F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> result;
    std::thread([&] { result.emplace(fn()); }).join();
    return std::move(*result);
}

std::expected<Com<IMMDeviceEnumerator>, std::string> device_enumerator() {
    Com<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_text("no audio device enumerator", hr));
    return enumerator;
}

std::expected<Com<IAudioClient>, std::string> audio_client(const std::wstring& endpoint) {
    auto enumerator = device_enumerator();
    if (!enumerator) return std::unexpected(enumerator.error());
    Com<IMMDevice> device;
    HRESULT hr = (*enumerator)->GetDevice(endpoint.c_str(), device.put());
    if (FAILED(hr)) return std::unexpected(hresult_text("audio device not found", hr));
    Com<IAudioClient> client;
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_text("audio device could not be opened", hr));
    return client;
}

// The sample type of a wave format, as far as it is one of ours to name. Shared-mode mix formats
// are 32-bit float nearly always; a 24-bit format in a 32-bit container reads as 32-bit integers
// (the low byte zero), and 8-bit PCM is unsigned.
std::expected<SampleFormat, std::string> sample_format_of(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(ext.SubFormat, kSubtypeFloat)) {
            tag = WAVE_FORMAT_IEEE_FLOAT;
        } else if (IsEqualGUID(ext.SubFormat, kSubtypePcm)) {
            tag = WAVE_FORMAT_PCM;
        }
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) return SampleFormat::F32;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 64) return SampleFormat::F64;
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 8) return SampleFormat::U8;
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) return SampleFormat::I16;
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 32) return SampleFormat::I32;
    return std::unexpected("audio device has an unsupported sample format (tag " +
                           std::to_string(format.wFormatTag) + ", " +
                           std::to_string(format.wBitsPerSample) + " bits)");
}

std::expected<StreamConfig, std::string> mix_config(IAudioClient& client) {
    WAVEFORMATEX* raw = nullptr;
    const HRESULT hr = client.GetMixFormat(&raw);
    if (FAILED(hr)) return std::unexpected(hresult_text("audio device has no format", hr));
    const CoTaskMem<WAVEFORMATEX> mix(raw);
    auto format = sample_format_of(*mix);
    if (!format) return std::unexpected(format.error());
    if (mix->nSamplesPerSec == 0) return std::unexpected("audio device reports no sample rate");
    if (mix->nChannels == 0) return std::unexpected("audio device reports no channels");
    return StreamConfig{mix->nSamplesPerSec, mix->nChannels, *format};
}

// The format to open a stream with: the mix format itself when it is what was asked for (so its
// channel mask and valid bits are kept), else one built from the request, which the shared-mode
// engine takes only if it equals the mix format.
std::expected<WAVEFORMATEXTENSIBLE, std::string> stream_format(IAudioClient& client,
                                                               const StreamConfig& config) {
    const bool is_float = config.format == SampleFormat::F32 || config.format == SampleFormat::F64;
    const bool is_pcm = config.format == SampleFormat::I16 || config.format == SampleFormat::I32 ||
                        config.format == SampleFormat::U8;
    if (!is_float && !is_pcm) return std::unexpected(unsupported_format_error(config.format));
    if (config.rate == 0 || config.channels == 0 || config.channels > 64) {
        return std::unexpected("invalid audio stream configuration");
    }
    WAVEFORMATEXTENSIBLE wanted{};
    const auto bits = static_cast<WORD>(sample_bytes(config.format) * 8);
    wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wanted.Format.nChannels = static_cast<WORD>(config.channels);
    wanted.Format.nSamplesPerSec = config.rate;
    wanted.Format.wBitsPerSample = bits;
    wanted.Format.nBlockAlign = static_cast<WORD>(config.channels * bits / 8);
    wanted.Format.nAvgBytesPerSec = config.rate * wanted.Format.nBlockAlign;
    wanted.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wanted.Samples.wValidBitsPerSample = bits;
    wanted.SubFormat = is_float ? kSubtypeFloat : kSubtypePcm;

    WAVEFORMATEX* raw = nullptr;
    if (SUCCEEDED(client.GetMixFormat(&raw))) {
        const CoTaskMem<WAVEFORMATEX> mix(raw);
        const auto mix_format = sample_format_of(*mix);
        if (mix_format && *mix_format == config.format && mix->nSamplesPerSec == config.rate &&
            mix->nChannels == config.channels) {
            if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
                return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(*mix);
            }
            wanted.Format.cbSize = 0;  // a plain WAVEFORMATEX, as the device gave it
            wanted.Format.wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        }
    }
    return wanted;
}

// What a stream's thread and its owner share.
struct StreamCore {
    // Held while calling the data callbacks: once `open` is false under it, none runs again.
    std::mutex gate;
    bool open = true;
    bool failed = false;
    InputCallback input;
    OutputCallback output;
    FailureCallback on_failure;

    // The thread's progress, for open() and start() to wait on.
    enum class Phase { Opening, Opened, Running, Ended };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Opening;
    std::string error;  // why it ended before running
    std::size_t period_frames = 0;

    Handle start_requested = make_event(false);
    Handle stop_requested = make_event(true);

    void set_phase(Phase p, std::string why = {}) {
        {
            std::lock_guard lock(mutex);
            phase = p;
            if (!why.empty()) error = std::move(why);
        }
        changed.notify_all();
    }

    // Waits up to `bound` for the thread to get past `from`; the phase it is in then.
    Phase wait_past(Phase from, Duration bound) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, bound, [&] { return phase != from; });
        return phase;
    }

    void fail(std::string reason) {
        FailureCallback failed_callback;
        {
            std::lock_guard lock(gate);
            if (failed) return;
            failed = true;
            if (open) failed_callback = std::move(on_failure);
        }
        if (failed_callback) failed_callback(std::move(reason));
    }
};

void deliver_input(StreamCore& core, const void* samples, std::size_t n) {
    std::lock_guard lock(core.gate);
    if (core.open && !core.failed && core.input) core.input(samples, n);
}

void fill_output(StreamCore& core, void* samples, std::size_t n, std::size_t bytes) {
    std::lock_guard lock(core.gate);
    if (core.open && !core.failed && core.output) {
        core.output(samples, n);
    } else {
        std::memset(samples, 0, bytes);
    }
}

// Hands every captured packet to the callback. A packet flagged silent holds no data to read.
HRESULT drain_capture(IAudioCaptureClient& capture, StreamCore& core, unsigned channels,
                      std::size_t frame_bytes, std::vector<std::byte>& silence) {
    for (;;) {
        UINT32 packet = 0;
        HRESULT hr = capture.GetNextPacketSize(&packet);
        if (FAILED(hr) || packet == 0) return hr;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        hr = capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        if (hr == AUDCLNT_S_BUFFER_EMPTY) return S_OK;
        const void* samples = data;
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
            silence.assign(frames * frame_bytes, std::byte{0});
            samples = silence.data();
        }
        deliver_input(core, samples, static_cast<std::size_t>(frames) * channels);
        hr = capture.ReleaseBuffer(frames);
        if (FAILED(hr)) return hr;
    }
}

// Fills what the render buffer has free.
HRESULT fill_render(IAudioClient& client, IAudioRenderClient& render, StreamCore& core,
                    UINT32 buffer_frames, unsigned channels, std::size_t frame_bytes) {
    UINT32 padding = 0;
    HRESULT hr = client.GetCurrentPadding(&padding);
    if (FAILED(hr)) return hr;
    const UINT32 free_frames = buffer_frames - std::min(padding, buffer_frames);
    if (free_frames == 0) return S_OK;
    BYTE* data = nullptr;
    hr = render.GetBuffer(free_frames, &data);
    if (FAILED(hr)) return hr;
    fill_output(core, data, static_cast<std::size_t>(free_frames) * channels,
                free_frames * frame_bytes);
    return render.ReleaseBuffer(free_frames, 0);
}

// The stream's thread: opens the client, waits to be started, then moves buffers until it is
// asked to stop or the client fails.
void run_stream(const std::shared_ptr<StreamCore>& core, const std::wstring& endpoint,
                const StreamConfig& config, bool input) {
    using Phase = StreamCore::Phase;
    const ComThread com;
    if (!com.ok())
        return core->set_phase(Phase::Ended, hresult_text("COM unavailable", com.result()));
    auto client = audio_client(endpoint);
    if (!client) return core->set_phase(Phase::Ended, client.error());
    auto format = stream_format(**client, config);
    if (!format) return core->set_phase(Phase::Ended, format.error());
    HRESULT hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                       input ? kCaptureBuffer : kPlaybackBuffer, 0,
                                       reinterpret_cast<const WAVEFORMATEX*>(&*format), nullptr);
    if (FAILED(hr)) return core->set_phase(Phase::Ended, hresult_text("audio stream refused", hr));
    const Handle buffer_ready = make_event(false);
    if (!buffer_ready) return core->set_phase(Phase::Ended, "no event for the audio stream");
    hr = (*client)->SetEventHandle(buffer_ready.get());
    if (FAILED(hr)) return core->set_phase(Phase::Ended, hresult_text("audio stream refused", hr));
    UINT32 buffer_frames = 0;
    hr = (*client)->GetBufferSize(&buffer_frames);
    if (FAILED(hr)) return core->set_phase(Phase::Ended, hresult_text("audio stream refused", hr));
    Com<IAudioCaptureClient> capture;
    Com<IAudioRenderClient> render;
    hr = input ? (*client)->GetService(__uuidof(IAudioCaptureClient), capture.put_void())
               : (*client)->GetService(__uuidof(IAudioRenderClient), render.put_void());
    if (FAILED(hr)) return core->set_phase(Phase::Ended, hresult_text("audio stream refused", hr));
    REFERENCE_TIME period = 0;
    if (SUCCEEDED((*client)->GetDevicePeriod(&period, nullptr)) && period > 0) {
        core->period_frames = static_cast<std::size_t>(
            (static_cast<long long>(config.rate) * period + 5'000'000) / 10'000'000);
    }
    core->set_phase(Phase::Opened);

    const HANDLE start_or_stop[] = {core->stop_requested.get(), core->start_requested.get()};
    if (WaitForMultipleObjects(2, start_or_stop, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        return core->set_phase(Phase::Ended);
    }
    const unsigned channels = config.channels;
    const std::size_t frame_bytes = channels * sample_bytes(config.format);
    // Playback starts with a full buffer, so the first event does not find it empty.
    if (!input) hr = fill_render(**client, *render, *core, buffer_frames, channels, frame_bytes);
    if (SUCCEEDED(hr)) hr = (*client)->Start();
    if (FAILED(hr))
        return core->set_phase(Phase::Ended, hresult_text("audio stream did not start", hr));
    core->set_phase(Phase::Running);

    std::vector<std::byte> silence;
    const HANDLE stop_or_buffer[] = {core->stop_requested.get(), buffer_ready.get()};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, stop_or_buffer, FALSE, kWaitSliceMs);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_TIMEOUT) continue;  // a quiet device is the stall watch's to judge
        if (woke != WAIT_OBJECT_0 + 1) {
            core->fail(
                hresult_text("waiting for audio failed", HRESULT_FROM_WIN32(GetLastError())));
            break;
        }
        hr = input ? drain_capture(*capture, *core, channels, frame_bytes, silence)
                   : fill_render(**client, *render, *core, buffer_frames, channels, frame_bytes);
        if (FAILED(hr)) {
            core->fail(hresult_text("audio stream failed", hr));
            break;
        }
    }
    (*client)->Stop();
    core->set_phase(Phase::Ended);
}

class WasapiStream final : public AudioStream {
  public:
    WasapiStream(std::shared_ptr<StreamCore> core, std::thread thread)
        : core_(std::move(core)), thread_(std::move(thread)) {}

    ~WasapiStream() override {
        // Our callbacks are let go of here, not when the thread is done: what they hold must not
        // outlive the stream even if the audio service keeps the thread waiting.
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
        SetEvent(core_->stop_requested.get());
        close_within([thread = std::move(thread_)]() mutable { thread.join(); }, kCloseBound);
    }

    std::expected<void, std::string> start() override {
        using Phase = StreamCore::Phase;
        SetEvent(core_->start_requested.get());
        switch (core_->wait_past(Phase::Opened, kStartBound)) {
            case Phase::Running:
                return {};
            case Phase::Opened:
                return std::unexpected("audio device did not start in time");
            default: {
                std::lock_guard lock(core_->mutex);
                return std::unexpected(core_->error.empty() ? "audio stream ended" : core_->error);
            }
        }
    }

    std::size_t buffer_frames() const override { return core_->period_frames; }
    std::optional<Duration> stall_bound() const override { return kStallBound; }

  private:
    std::shared_ptr<StreamCore> core_;
    std::thread thread_;
};

std::expected<std::unique_ptr<AudioStream>, std::string> open_stream(std::wstring endpoint,
                                                                     const StreamConfig& config,
                                                                     InputCallback input,
                                                                     OutputCallback output,
                                                                     FailureCallback failed) {
    using Phase = StreamCore::Phase;
    auto core = std::make_shared<StreamCore>();
    if (!core->start_requested || !core->stop_requested) {
        return std::unexpected("no event for the audio stream");
    }
    const bool is_input = static_cast<bool>(input);
    core->input = std::move(input);
    core->output = std::move(output);
    core->on_failure = std::move(failed);
    std::thread thread([core, endpoint = std::move(endpoint), config, is_input] {
        run_stream(core, endpoint, config, is_input);
    });
    auto stream = std::make_unique<WasapiStream>(core, std::move(thread));
    switch (core->wait_past(Phase::Opening, kOpenBound)) {
        case Phase::Opened:
            return stream;
        case Phase::Opening:
            return std::unexpected("audio device did not open in time");
        default: {
            std::lock_guard lock(core->mutex);
            return std::unexpected(core->error);
        }
    }
}

}  // namespace

std::optional<DeviceId> WasapiHost::default_device(bool input) {
    auto id = on_own_thread([input]() -> std::optional<std::wstring> {
        const ComThread com;
        if (!com.ok()) return std::nullopt;
        auto enumerator = device_enumerator();
        if (!enumerator) return std::nullopt;
        Com<IMMDevice> device;
        // No endpoint of the kind (or none active) is E_NOTFOUND: no device.
        if (FAILED((*enumerator)
                       ->GetDefaultAudioEndpoint(input ? eCapture : eRender, eConsole,
                                                 device.put()))) {
            return std::nullopt;
        }
        LPWSTR raw = nullptr;
        if (FAILED(device->GetId(&raw))) return std::nullopt;
        const CoTaskMem<wchar_t> text(raw);
        return std::wstring(text.get());
    });
    if (!id) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
        if (endpoints_[i] == *id) return static_cast<DeviceId>(i);
    }
    endpoints_.push_back(std::move(*id));
    return static_cast<DeviceId>(endpoints_.size() - 1);
}

std::expected<std::wstring, std::string> WasapiHost::endpoint(DeviceId device) {
    std::lock_guard lock(mutex_);
    if (device >= endpoints_.size()) return std::unexpected("unknown audio device");
    return endpoints_[device];
}

std::optional<DeviceId> WasapiHost::default_input_device() {
    return default_device(true);
}
std::optional<DeviceId> WasapiHost::default_output_device() {
    return default_device(false);
}

std::expected<StreamConfig, std::string> WasapiHost::input_config(DeviceId device) {
    auto id = endpoint(device);
    if (!id) return std::unexpected(id.error());
    return on_own_thread([&]() -> std::expected<StreamConfig, std::string> {
        const ComThread com;
        if (!com.ok()) return std::unexpected(hresult_text("COM unavailable", com.result()));
        auto client = audio_client(*id);
        if (!client) return std::unexpected(client.error());
        return mix_config(**client);
    });
}
std::expected<StreamConfig, std::string> WasapiHost::output_config(DeviceId device) {
    return input_config(device);  // an endpoint is one direction: its mix format is the answer
}

std::expected<std::unique_ptr<AudioStream>, std::string> WasapiHost::open_input(
    DeviceId device, const StreamConfig& config, InputCallback callback, FailureCallback failed) {
    if (!callback) return std::unexpected("no input callback");
    auto id = endpoint(device);
    if (!id) return std::unexpected(id.error());
    return open_stream(std::move(*id), config, std::move(callback), nullptr, std::move(failed));
}

std::expected<std::unique_ptr<AudioStream>, std::string> WasapiHost::open_output(
    DeviceId device, const StreamConfig& config, OutputCallback callback, FailureCallback failed) {
    if (!callback) return std::unexpected("no output callback");
    auto id = endpoint(device);
    if (!id) return std::unexpected(id.error());
    return open_stream(std::move(*id), config, nullptr, std::move(callback), std::move(failed));
}

}  // namespace kivo::audio
