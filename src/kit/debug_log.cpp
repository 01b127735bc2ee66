/*
 * Writes "kivo: " diagnostic lines to standard error and to an optional installed sink, only while
 * KIVO_DEBUG is set. The start-up variant stamps the time elapsed since static initialisation.
 */
#include "kit/debug_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivo {
namespace {
std::atomic<DebugLogSink> log_sink{nullptr};
// Set while the program's static objects are built, before main runs.
const auto loaded_at = std::chrono::steady_clock::now();
}  // namespace

void set_debug_log_sink(DebugLogSink sink) {
    log_sink.store(sink);
}

void debug_log(std::string_view message) {
    if (std::getenv("KIVO_DEBUG") == nullptr) return;
    std::string line = "kivo: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (auto sink = log_sink.load()) sink(line);
}

void debug_log_step(std::string_view step) {
    if (std::getenv("KIVO_DEBUG") == nullptr) return;
    // Dividing microseconds by 1000.0 keeps a fraction, so 1234 µs prints as " at 1.2 ms".
    auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - loaded_at)
                  .count() /
              1000.0;
    char at[32];
    std::snprintf(at, sizeof at, " at %.1f ms", ms);
    std::string line = "start-up: ";
    line.append(step);
    line.append(at);
    debug_log(line);
}

}  // namespace kivo
