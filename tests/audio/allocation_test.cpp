// The audio callbacks allocate nothing once warmed up, apart from the bytes of a capture frame
// that leaves (one every 100 ms) and waking its reader. Counted by replacing the global operator
// new in this binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "audio/capture_pipeline.hpp"
#include "audio/playback_pipeline.hpp"

// GCC 12 sees the replaced operator pair below through inlining and warns about malloc/free,
// which is exactly the pairing used here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counts allocations made by this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kivo::audio {
namespace {

template <typename F>
std::size_t allocations_in(F&& f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

TEST(Allocation, CaptureCallbackAllocatesOnlyTheBytesOfAFrameThatLeaves) {
    auto shared = std::make_shared<CaptureShared>();
    shared->state = CaptureState::for_device_rate(48000);
    auto [tx, rx] = make_channel<Frame>();
    shared->frames = std::move(tx);
    CaptureCallback callback(shared, SampleFormat::F32, 2, [](float) {});
    callback.reserve(960);
    std::vector<float> buffer(960, 0.25f);
    std::vector<std::size_t> per_buffer;
    for (int b = 0; b < 30; ++b) {
        per_buffer.push_back(allocations_in([&] { callback(buffer.data(), buffer.size()); }));
    }
    std::size_t frames = 0;
    while (rx.try_recv()) ++frames;
    ASSERT_EQ(frames, 3u);
    for (int b = 0; b < 30; ++b) {
        // Buffers 10, 20 and 30 complete a frame: its bytes are the one allocation.
        EXPECT_EQ(per_buffer[b], (b + 1) % 10 == 0 ? 1u : 0u) << "buffer " << b + 1;
    }
}

TEST(Allocation, PlaybackCallbackAllocatesNothing) {
    auto [tx, rx] = make_oneshot<std::monostate>();
    PlayerState st;
    PcmDecoder decoder;
    decoder.resampler = Resampler::between(kPlaybackSourceRate, 48000);
    st.drained = std::move(tx);
    std::vector<std::uint8_t> pcm(4800, 0x10);  // 100 ms, in two blocks
    for (auto half : {std::span(pcm).first(2400), std::span(pcm).subspan(2400)}) {
        std::vector<float> block;
        decode_pcm(decoder, half, block);
        hand_over(st, std::move(block));
    }
    st.ended = true;
    std::vector<float> out(960);
    for (int b = 0; b < 12; ++b) {  // plays the queue out and fires drained on the way
        const auto n =
            allocations_in([&] { fill_output(st, SampleFormat::F32, 2, out.data(), out.size()); });
        EXPECT_EQ(n, 0u) << "buffer " << b + 1;
    }
    EXPECT_TRUE(rx.ready());
}

}  // namespace
}  // namespace kivo::audio
