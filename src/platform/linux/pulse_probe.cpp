// One short, bounded round trip to the PulseAudio server: connect, read the server info, leave.
#include "platform/linux/pulse_probe.hpp"

#if defined(__linux__)

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <memory>

namespace kivo::audio {

namespace {

struct MainloopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextRelease {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationRelease {
    void operator()(pa_operation* o) const {
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};

struct Probe {
    bool answered = false;
    PulseDefaults defaults;
};

bool named(const char* name) {
    return name != nullptr && name[0] != '\0';
}

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* probe = static_cast<Probe*>(user);
    probe->answered = true;
    if (info == nullptr) return;
    probe->defaults.has_sink = named(info->default_sink_name);
    probe->defaults.has_source = named(info->default_source_name);
}

}  // namespace

std::optional<PulseDefaults> probe_pulse_defaults(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;

    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) return std::nullopt;
    std::unique_ptr<pa_context, ContextRelease> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "kivo"));
    if (!context) return std::nullopt;
    // No autospawn: starting a server is not ours to do, and RtAudio would not either.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::nullopt;
    }

    Probe probe;
    std::unique_ptr<pa_operation, OperationRelease> info;
    while (!probe.answered) {
        const auto state = pa_context_get_state(context.get());
        if (!PA_CONTEXT_IS_GOOD(state)) return std::nullopt;
        if (state == PA_CONTEXT_READY && !info) {
            info.reset(pa_context_get_server_info(context.get(), &on_server_info, &probe));
            if (!info) return std::nullopt;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Each step waits at most until the deadline, so a server that never answers cannot
        // hold us.
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
            return std::nullopt;
        }
    }
    return probe.defaults;
}

}  // namespace kivo::audio

#endif  // defined(__linux__)
