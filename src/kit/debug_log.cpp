#include "kit/debug_log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivo {
namespace {
std::atomic<DebugLogSink> log_sink{nullptr};
}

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

}  // namespace kivo
