#include "hud/hud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "kit/debug_log.hpp"

namespace kivo {
namespace {

constexpr double INT_LIMIT = static_cast<double>(std::numeric_limits<int>::max());

// x × s cut towards zero into 0 … INT_MAX; a scale that is not a number gives 0.
int scaled(int x, double scale) {
    const double v = static_cast<double>(x) * scale;
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= INT_LIMIT) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

int clamp_to_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

HudSize hud_logical_size(std::string_view mode) {
    if (mode == "card") return {560, 300};
    return {440, 96};
}

HudSize hud_fitted_size(std::string_view mode, double wanted, const DisplayInfo& display) {
    const HudSize base = hud_logical_size(mode);
    if (mode != "error" || !(wanted > base.height)) return base;  // NaN included
    const double scale = display.scale > 0 ? display.scale : 1.0;
    const double room = static_cast<double>(display.height) / scale - HUD_BOTTOM_GAP;
    const double height = std::min(std::ceil(wanted), std::floor(room));
    if (!(height > base.height)) return base;
    return {base.width, static_cast<int>(height)};
}

HudPlacement hud_placement(const DisplayInfo& d, HudSize logical) {
    const int pw = scaled(logical.width, d.scale);
    const int ph = scaled(logical.height, d.scale);
    const int gap = scaled(HUD_BOTTOM_GAP, d.scale);
    // 64-bit arithmetic: nonsense display values must not overflow.
    const std::int64_t left = std::int64_t{d.x} + (std::int64_t{d.width} - pw) / 2;
    const std::int64_t top = std::int64_t{d.y} + d.height - (std::int64_t{ph} + gap);
    return {pw, ph, clamp_to_int(left), clamp_to_int(top)};
}

namespace {

// Puts one message in the window. UI thread only, so that no other message's steps can come
// between the content and the window's size, place and visibility.
void render(AppState& state, const std::string& mode, const std::string& text,
            const std::string& note) {
    Shell& shell = *state.shell;
    const std::string label(HUD_WINDOW);
    if (!shell.has_window(label)) return;
    // What went wrong, as the user was told: fixed texts, never content.
    if (mode == "error") debug_log("hud error: " + text + " / " + note);
    // The page gets the content before the window changes, so it never shows stale text.
    shell.emit(label, "hud", nlohmann::json{{"mode", mode}, {"text", text}, {"note", note}});
    state.hud_mode = mode;
    state.hud_dot_step = 0;  // every message puts the page's dot back to its normal size
    if (mode == "hidden") {
        shell.hide(label);
        return;
    }
    // Placed again on every message, so a change of resolution or scale is picked up.
    if (auto display = shell.primary_display()) {
        const HudPlacement p = hud_placement(*display, hud_logical_size(mode));
        shell.set_size(label, p.width, p.height);
        shell.set_position(label, p.left, p.top);
    }
    // The window was created unfocused; showing it leaves the focus where the user is typing.
    shell.show(label);
}

// The automatic hide of the error message `generation`. The check runs on the UI thread, in the
// same step as the hide: a message that took a generation before it is never hidden by it.
void hide_error(AppState& state, std::uint64_t generation) {
    if (!state.shell) return;
    state.shell->post([&state, generation] {
        std::uint64_t current = generation;
        // The hide is a message of its own: it takes the next generation, or nothing happens.
        if (!state.hud_generation.compare_exchange_strong(current, generation + 1)) return;
        render(state, "hidden", "", "");
    });
}

}  // namespace

namespace {

TaskHandle show_message(AppState& state, std::optional<std::uint64_t> stop_generation,
                        std::string_view mode, std::string_view text, std::string_view note) {
    const std::uint64_t generation = state.hud_generation.fetch_add(1) + 1;

    TaskHandle auto_hide;
    if (mode == "error") {
        const TimePoint deadline = state.clock.now() + ERROR_HIDE_AFTER;
        auto_hide = state.runtime.spawn([&state, generation, deadline] {
            state.clock.sleep_until(deadline);
            // Any later message, of any mode, has moved the counter on and cancels this hide.
            if (state.hud_generation.load() == generation) hide_error(state, generation);
        });
    }

    if (!state.shell) return auto_hide;
    // One UI-thread step per message. Callers on several threads may post in another order
    // than they took their generations: a message that is no longer the latest is dropped.
    state.shell->post([&state, generation, stop_generation, mode = std::string(mode),
                       text = std::string(text), note = std::string(note)] {
        if (state.hud_generation.load() != generation) return;
        // The job stopped after it decided to show this. Whatever stopped it (Esc's hide, a newer
        // job's message) took an earlier generation and was dropped as older than this one, so
        // this step stands for it: nothing of the stopped job stays on screen.
        if (stop_generation && state.stop_gen.get() != *stop_generation) {
            render(state, "hidden", "", "");
            return;
        }
        render(state, mode, text, note);
    });
    return auto_hide;
}

}  // namespace

TaskHandle show_hud(AppState& state, std::string_view mode, std::string_view text,
                    std::string_view note) {
    return show_message(state, std::nullopt, mode, text, note);
}

TaskHandle show_hud_while_current(AppState& state, std::uint64_t stop_generation,
                                  std::string_view mode, std::string_view text,
                                  std::string_view note) {
    return show_message(state, stop_generation, mode, text, note);
}

void hide_hud(AppState& state) {
    show_hud(state, "hidden", "", "");
}

void fit_hud(AppState& state, double logical_height) {
    if (!state.shell) return;
    state.shell->post([&state, logical_height] {
        // Asked for an error that a newer message has replaced: that one has its own size.
        if (state.hud_mode != "error") return;
        const auto display = state.shell->primary_display();
        if (!display) return;
        const std::string label(HUD_WINDOW);
        const HudPlacement p =
            hud_placement(*display, hud_fitted_size(state.hud_mode, logical_height, *display));
        state.shell->set_size(label, p.width, p.height);
        state.shell->set_position(label, p.left, p.top);
    });
}

int hud_dot_step(double clamped_level) {
    // For levels of 0 and more, std::round and the page's Math.round agree: ties go up.
    return static_cast<int>(std::round(clamped_level * HUD_DOT_STEPS));
}

void send_hud_level(AppState& state, double level) {
    if (!state.shell) return;
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    state.shell->post([&state, clamped] {
        const int step = hud_dot_step(clamped);
        if (step == state.hud_dot_step) return;
        state.hud_dot_step = step;
        state.shell->emit(std::string(HUD_WINDOW), "level", clamped);
    });
}

}  // namespace kivo
