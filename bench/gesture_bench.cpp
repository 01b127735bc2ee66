// The gesture recogniser's cost per input event: it runs inside the global key listener, which
// holds up the next key until it returns. A mixed stream of typing, gestures and mouse events.
#include <benchmark/benchmark.h>

#include <vector>

#include "hotkeys/gestures.hpp"

namespace {

using namespace kivo;

struct Timed {
    InputEvent event;
    int at_ms;
};

std::vector<Timed> make_stream() {
    std::vector<Timed> s;
    int t = 0;
    auto key = [&](Key k, int hold) {
        s.push_back({{InputKind::Press, k}, t});
        t += hold;
        s.push_back({{InputKind::Release, k}, t});
        t += 40;
    };
    for (int i = 0; i < 20; ++i) key(Key::Other, 60);  // typing
    key(Key::LeftCtrl, 50);                            // translate
    key(Key::LeftCtrl, 50);
    s.push_back({{InputKind::Mouse, Key::Other}, t});
    key(Key::RightShift, 50);  // read aloud
    key(Key::RightShift, 50);
    s.push_back({{InputKind::Press, Key::RightCtrl}, t});  // held dictation with auto-repeat
    for (int i = 0; i < 10; ++i) s.push_back({{InputKind::Press, Key::RightCtrl}, t += 40});
    s.push_back({{InputKind::Release, Key::RightCtrl}, t += 200});
    key(Key::Escape, 30);
    return s;
}

void BM_GestureEvent(benchmark::State& state) {
    const auto stream = make_stream();
    std::atomic<std::uint64_t> suppress{0};
    GestureRecognizer recogniser(suppress);
    std::int64_t base = 0;  // each round later than the last, so taps never pair across rounds
    std::size_t sent = 0;
    for (auto _ : state) {
        for (const auto& e : stream) {
            const auto ms = base + e.at_ms;
            const auto out = recogniser.on_input_event(
                e.event, TimePoint{} + std::chrono::milliseconds(ms));
            sent += out.size();
            benchmark::DoNotOptimize(out);
        }
        base += 10'000;
    }
    benchmark::DoNotOptimize(sent);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    state.counters["ns_per_event"] =
        benchmark::Counter(static_cast<double>(state.iterations() * stream.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GestureEvent);

}  // namespace

BENCHMARK_MAIN();
