// Benchmark of one proof-of-possession request: the options of an authorised call (proof header
// and claims, SHA-256 of the token, a fresh identifier, the ES256 signature) with the key ready
// and the token given.
#include <benchmark/benchmark.h>

#include "core/app_state.hpp"
#include "grok/tokens.hpp"

namespace {

void proof(benchmark::State& st) {
    kivo::Runtime runtime(0);
    kivo::AppState state(nullptr, kivo::Endpoints{}, kivo::Prefs{}, kivo::system_clock(), runtime);
    const std::string token = "tok_" + std::string(40, 'a');
    for (auto _ : st) {
        auto options = kivo::grok::authorized_init(state, "/v1/tts", token, std::nullopt);
        benchmark::DoNotOptimize(options);
    }
}
BENCHMARK(proof)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
