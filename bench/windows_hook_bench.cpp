// The program's low-level keyboard hook under Wine, on the real listener thread with the real hook
// and recogniser, fed key events by SendInput as another program's keys (so that each goes through
// the whole recogniser, gestures and their actions included):
// - windows.hook_event_ns: the hook's own work per event, the recogniser and its sends included:
//   what the program adds to every key of every application before passing it on;
// - windows.hook_held_ns: how long the hook holds each event in all, its pass-on to the next hook
//   (CallNextHookEx) included, timed by a hook of this benchmark's own installed after the
//   program's on the same thread, so called first. Under Wine each CallNextHookEx is a round trip
//   to the Wine server, which is most of this figure; on Windows it is a call into the kernel.
// Medians over every event, in nanoseconds of the time-stamp counter, whose rate is measured
// against the system's clock over the run.
// Usage: windows_hook_bench [events] (default 20000; KIVO_BENCH_QUICK=1 makes it 200).
#include <windows.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "hotkeys/keyboard_listener.hpp"
#include "platform/windows/low_level_hook.hpp"

namespace {

// Filled on the listener thread, read by main once every event has passed: the cycles of the
// program's callback and of the whole hook, per event.
std::vector<unsigned long long> g_work;
std::vector<unsigned long long> g_held;
std::size_t g_worked = 0;  // listener thread only
std::atomic<std::size_t> g_timed{0};

LRESULT CALLBACK timing_hook(int code, WPARAM message, LPARAM data) {
    if (code != HC_ACTION) return CallNextHookEx(nullptr, code, message, data);
    const unsigned long long start = __rdtsc();
    const LRESULT result = CallNextHookEx(nullptr, code, message, data);
    const unsigned long long cycles = __rdtsc() - start;
    const std::size_t n = g_timed.load(std::memory_order_relaxed);
    if (n < g_held.size()) {
        g_held[n] = cycles;
        g_timed.store(n + 1, std::memory_order_release);
    }
    return result;
}

// The program's hook with the timing hook in front of it, on the listener thread.
class TimedHook final : public kivo::KeyboardHook {
  public:
    explicit TimedHook(std::unique_ptr<kivo::KeyboardHook> inner) : inner_(std::move(inner)) {}

    std::expected<void, std::string> install() override {
        if (auto r = inner_->install(); !r) return r;
        // Installed last, so called first: its CallNextHookEx calls the program's hook.
        timing_ = SetWindowsHookExW(WH_KEYBOARD_LL, timing_hook, GetModuleHandleW(nullptr), 0);
        if (timing_ == nullptr)
            return std::unexpected(std::string("cannot install the timing hook"));
        return {};
    }
    void run(const std::function<void(const kivo::InputEvent&)>& on_event) override {
        inner_->run([&](const kivo::InputEvent& event) {
            const unsigned long long start = __rdtsc();
            on_event(event);
            const unsigned long long cycles = __rdtsc() - start;
            if (g_worked < g_work.size()) g_work[g_worked++] = cycles;
        });
        UnhookWindowsHookEx(timing_);
    }
    void stop() override { inner_->stop(); }

  private:
    std::unique_ptr<kivo::KeyboardHook> inner_;
    HHOOK timing_ = nullptr;
};

// Key presses and releases as someone typing and making gestures: letters, a space, both Ctrl
// keys, Right Shift, Esc and Left Shift, each pressed and released.
std::vector<INPUT> key_events(std::size_t count) {
    const WORD keys[] = {'K', 'I',         VK_SPACE, VK_LCONTROL, 'V',      VK_RSHIFT,
                         'O', VK_RCONTROL, 'A',      VK_ESCAPE,   VK_LSHIFT};
    std::vector<INPUT> events;
    for (std::size_t i = 0; events.size() < count; ++i) {
        const WORD key = keys[i % std::size(keys)];
        for (bool down : {true, false}) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = key;
            in.ki.dwFlags =
                (down ? 0 : KEYEVENTF_KEYUP) | (key == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
            events.push_back(in);
        }
    }
    events.resize(count);
    return events;
}

double seconds_now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    const char* quick = std::getenv("KIVO_BENCH_QUICK");
    std::size_t count = quick != nullptr && *quick != '\0' ? 200 : 20000;
    if (argc > 1) count = std::strtoul(argv[1], nullptr, 10);
    if (count == 0) {
        std::fprintf(stderr, "windows hook bench: no events to send\n");
        return 2;
    }
    g_work.assign(count, 0);
    g_held.assign(count, 0);

    // The receiver stays open to the end, so that the recogniser's sends of the gestures' actions
    // are real ones, as in the program.
    auto [tx, rx] = kivo::make_channel<kivo::Action>();
    auto listener = kivo::start_keyboard_listener(
        std::make_unique<TimedHook>(kivo::platform::make_low_level_hook()), std::move(tx));
    if (auto started = listener.wait_started(); !started) {
        std::fprintf(stderr, "windows hook bench: %s\n", started.error().c_str());
        return 1;
    }

    // The time-stamp counter's rate, measured over the run against the system's clock.
    const double start_s = seconds_now();
    const unsigned long long start_tsc = __rdtsc();
    for (const INPUT& event : key_events(count)) {
        INPUT in = event;
        if (SendInput(1, &in, sizeof in) != 1) {
            std::fprintf(stderr, "windows hook bench: SendInput failed (%lu)\n", GetLastError());
            return 1;
        }
    }
    const DWORD limit = GetTickCount() + 30000;
    while (g_timed.load(std::memory_order_acquire) < count && GetTickCount() < limit) Sleep(5);
    const double elapsed_s = seconds_now() - start_s;
    const double tsc_per_ns = static_cast<double>(__rdtsc() - start_tsc) / (elapsed_s * 1e9);
    listener.stop();

    const std::size_t timed = g_timed.load(std::memory_order_acquire);
    if (timed < count || g_worked < count) {
        std::fprintf(stderr,
                     "windows hook bench: %zu of %zu events reached the hook, %zu the program\n",
                     timed, count, g_worked);
        return 1;
    }
    const auto median_ns = [&](std::vector<unsigned long long>& cycles) {
        std::sort(cycles.begin(), cycles.end());
        return static_cast<double>(cycles[cycles.size() / 2]) / tsc_per_ns;
    };
    std::printf("windows.hook_event_ns: %.0f ns\n", median_ns(g_work));
    std::printf("windows.hook_held_ns: %.0f ns\n", median_ns(g_held));
    return 0;
}
