// The linear resampler with a one-pole low-pass filter in front, used in both directions: device
// rate to 16 kHz for capture and 24 kHz to the device rate for playback. Its state carries from
// one buffer to the next; it never allocates (the caller decides where the output goes).
#pragma once

#include <algorithm>
#include <span>

namespace kivo::audio {

struct Resampler {
    double step = 1.0;    // input rate / output rate: input samples per output sample
    double phase = 0.0;   // where the next output sample lies between `last` and the current input
    float last = 0.0f;    // previous filtered input sample
    float smooth = 0.0f;  // low-pass filter state
    float alpha = 1.0f;   // low-pass coefficient; 1.0 passes the input unchanged

    // A fresh resampler from `from_hz` to `to_hz`. When it lowers the rate, the filter's
    // coefficient is 1 / step (kept within 0.2..1.0) to damp what would fold back as aliasing.
    static Resampler between(double from_hz, double to_hz) {
        Resampler r;
        r.step = from_hz / to_hz;
        if (r.step > 1.0) r.alpha = static_cast<float>(std::clamp(1.0 / r.step, 0.2, 1.0));
        return r;
    }

    // Upper bound of the output count for n inputs, for sizing buffers.
    std::size_t max_output(std::size_t n) const {
        return static_cast<std::size_t>(static_cast<double>(n) / step) + 2;
    }

    // Feeds the input samples in order; emit(float) receives each output sample.
    template <typename Emit>
    void run(std::span<const float> input, Emit&& emit) {
        for (float x : input) {
            smooth += (x - smooth) * alpha;
            while (phase <= 1.0) {
                emit(last + static_cast<float>(phase) * (smooth - last));
                phase += step;
            }
            phase -= 1.0;
            last = smooth;
        }
    }
};

}  // namespace kivo::audio
