// Speed of the audio conversions, in seconds of audio per second of work ("x realtime"), beside
// libspeexdsp's resampler (quality 3) doing the same conversion inside the same pipeline.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/capture_pipeline.hpp"
#include "audio/convert.hpp"
#include "audio/playback_pipeline.hpp"

namespace {

using namespace kivo::audio;

// One buffer is 480 frames, which is 10 ms at 48 kHz (480 / 48000 = 0.01 s).
constexpr std::size_t kFrames = 480;  // 10 ms at 48 kHz
// Seconds of audio credited per iteration by set_realtime; it must stay equal to kFrames divided
// by 48000.
constexpr double kBufferSeconds = 0.01;

// Interleaved left and right floats, 960 values in all: two sines of different pitch and level, so
// the down-mix has distinct channels, with peaks of 0.4 and 0.3 inside [-1, 1].
std::vector<float> stereo_buffer() {
    std::vector<float> b(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
        b[2 * i] = 0.4f * std::sin(static_cast<float>(i) * 0.031f);
        b[2 * i + 1] = 0.3f * std::sin(static_cast<float>(i) * 0.017f);
    }
    return b;
}

// The 240 samples come out as 480 bytes, low byte first. The cast through int16 to uint16 keeps
// the two's complement bits, so a sample of -1 is written as 0xFF, 0xFF.
std::vector<std::uint8_t> pcm_chunk() {  // 10 ms of 24 kHz 16-bit mono
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 240; ++i) {
        const auto v =
            static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.05)));
        b.push_back(static_cast<std::uint8_t>(v & 0xff));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return b;
}

// kIsRate divides by the elapsed time, giving seconds of audio per second of work. For example,
// 100,000 iterations credit 1,000 s of audio; done in 0.5 s, that reads 2,000 x realtime.
void set_realtime(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBufferSeconds, benchmark::Counter::kIsRate);
}

// Lets the unique_ptr free the libspeexdsp state when a benchmark ends.
struct SpeexDeleter {
    void operator()(SpeexResamplerState* s) const { speex_resampler_destroy(s); }
};
using Speex = std::unique_ptr<SpeexResamplerState, SpeexDeleter>;

// Mono at quality 3. The error code is not checked; a failed init leaves the pointer null.
Speex make_speex(unsigned from, unsigned to) {
    int err = 0;
    return Speex(speex_resampler_init(1, from, to, 3, &err));
}

// The capture callback as it runs on the device thread: down-mix, level, resample, encode, cut.
void capture_convert(benchmark::State& state) {
    // Only the device rate is set here; the callback does the rest as it would on the device
    // thread.
    auto shared = std::make_shared<CaptureShared>();
    shared->state = CaptureState::for_device_rate(48000);
    // Each cut frame is sent here. The loop drains rx after every buffer so the channel does not
    // grow over the run.
    auto [tx, rx] = kivo::make_channel<Frame>();
    shared->frames = std::move(tx);
    // The level callback feeds each level into DoNotOptimize, so level measuring cannot be
    // optimised away.
    CaptureCallback callback(shared, SampleFormat::F32, 2,
                             [](float l) { benchmark::DoNotOptimize(l); });
    callback.reserve(kFrames * 2);
    const auto buffer = stereo_buffer();
    for (auto _ : state) {
        callback(buffer.data(), buffer.size());
        while (auto f = rx.try_recv()) benchmark::DoNotOptimize(f->data());
    }
    set_realtime(state);
}

// The same steps with libspeexdsp in place of our resampler.
void capture_convert_peer(benchmark::State& state) {
    // 48 kHz in, 16 kHz out: the 480 mono frames of a buffer come out as about 160 samples.
    auto speex = make_speex(48000, 16000);
    const auto buffer = stereo_buffer();
    // Both are kFrames long; out has room for the roughly 160 samples each call produces.
    std::vector<float> mono(kFrames), out(kFrames);
    Frame pending;
    // pending and ready live across iterations; ready is cleared after each pass, so it only holds
    // the frames cut from one buffer.
    pending.reserve(2 * kFrameBytes);
    std::vector<Frame> ready;
    ready.reserve(4);
    for (auto _ : state) {
        const auto m = downmix(SampleFormat::F32, buffer.data(), buffer.size(), 2, mono.data());
        benchmark::DoNotOptimize(level_of(std::span<const float>(mono.data(), m)));
        // libspeexdsp reads these as capacities and writes back how many samples it consumed and
        // produced. Only the first out_len samples are encoded below.
        spx_uint32_t in_len = static_cast<spx_uint32_t>(m);
        spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_float(speex.get(), 0, mono.data(), &in_len, out.data(), &out_len);
        for (spx_uint32_t i = 0; i < out_len; ++i) {
            // The cast to uint16 lets the sample be split into two bytes, low byte first, as in
            // pcm_chunk.
            const auto v = static_cast<std::uint16_t>(to_pcm16(out[i]));
            pending.push_back(static_cast<std::uint8_t>(v & 0xff));
            pending.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        cut_frames(pending, ready);
        for (auto& f : ready) benchmark::DoNotOptimize(f.data());
        ready.clear();
    }
    set_realtime(state);
}

// Player: a 10 ms chunk of 24 kHz PCM in, a 10 ms 48 kHz stereo float buffer out.
void playback_resample(benchmark::State& state) {
    // The decoder resamples from kPlaybackSourceRate to the 48 kHz output rate.
    PlayerState st;
    PcmDecoder decoder;
    decoder.resampler = Resampler::between(kPlaybackSourceRate, 48000);
    const auto chunk = pcm_chunk();
    std::vector<float> out(kFrames * 2);
    for (auto _ : state) {
        // A new block each iteration, because hand_over takes it by move.
        std::vector<float> block;
        decode_pcm(decoder, chunk, block);
        hand_over(st, std::move(block));
        // Fills 960 floats: 480 interleaved stereo frames, one 10 ms output buffer.
        fill_output(st, SampleFormat::F32, 2, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    set_realtime(state);
}

void playback_resample_peer(benchmark::State& state) {
    PlayerState st;
    // 24 kHz to 48 kHz, so the 240 input samples become about 480.
    auto speex = make_speex(24000, 48000);
    const auto chunk = pcm_chunk();
    // in holds 240 samples (480 bytes / 2). resampled has room for 960, well above the roughly 480
    // produced.
    std::vector<float> in(chunk.size() / 2), resampled(kFrames * 2), out(kFrames * 2);
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Rebuilds each sample from its two bytes, low byte first. Dividing by 32768 maps it
            // into [-1, 1); -32768 becomes exactly -1.
            const auto v = static_cast<std::int16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
            in[i] = static_cast<float>(v) / 32768.0f;
        }
        spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size());
        spx_uint32_t out_len = static_cast<spx_uint32_t>(resampled.size());
        speex_resampler_process_float(speex.get(), 0, in.data(), &in_len, resampled.data(),
                                      &out_len);
        // Only the out_len produced samples are handed over, copied into a fresh vector as the
        // decoder path does.
        hand_over(st, std::vector<float>(resampled.begin(), resampled.begin() + out_len));
        fill_output(st, SampleFormat::F32, 2, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    set_realtime(state);
}

}  // namespace

// Each conversion is registered with its libspeexdsp twin right after it, so the two can be
// compared.
BENCHMARK(capture_convert);
BENCHMARK(capture_convert_peer);
BENCHMARK(playback_resample);
BENCHMARK(playback_resample_peer);
BENCHMARK_MAIN();
