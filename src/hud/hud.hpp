// The HUD controller: shows a message in the `hud` window, sizes and places the window per mode,
// hides error messages again after a while, and sends the microphone level to the page.
//
// Modes: "hidden", "listening", "speaking", "error", "card"; any other mode is shown like
// "listening".
#pragma once

#include <chrono>
#include <string_view>

#include "core/app_state.hpp"
#include "kit/runtime.hpp"
#include "platform/shell.hpp"

namespace kivo {

inline constexpr std::string_view HUD_WINDOW = "hud";
inline constexpr std::chrono::milliseconds ERROR_HIDE_AFTER{3500};
// Bottom edge of the panel above the bottom of the display, in logical pixels.
inline constexpr int HUD_BOTTOM_GAP = 110;
// The HUD window's own opacity: the panel the page paints opaque shows the desktop through it.
inline constexpr double HUD_OPACITY = 0.92;

struct HudSize {
    int width = 0;
    int height = 0;
    bool operator==(const HudSize&) const = default;
};

// Physical pixels.
struct HudPlacement {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    bool operator==(const HudPlacement&) const = default;
};

// 560 × 300 for "card", 440 × 96 for every other mode.
HudSize hud_logical_size(std::string_view mode);

// The size of an error panel whose page needs `wanted` logical pixels of height: never smaller
// than the mode's size, never taller than the display leaves above the bottom gap. Other modes
// keep their size whatever the page wants.
HudSize hud_fitted_size(std::string_view mode, double wanted, const DisplayInfo& display);

// Centred horizontally on the display with its bottom HUD_BOTTOM_GAP logical pixels above the
// display's bottom edge (the full area, taskbar included). Never overflows, whatever the display.
HudPlacement hud_placement(const DisplayInfo& display, HudSize logical);

// Sends {mode, text, note} as the event "hud" to the window, then hides it ("hidden") or sizes,
// places and shows it (without taking the focus), all in one step on the UI thread; a message
// overtaken by a newer one before that step runs is dropped. Callable from any thread; never
// blocks. An "error" message is hidden again after ERROR_HIDE_AFTER unless another message comes
// first: the returned handle is that pending hide's task (empty for other modes); callers may
// drop it.
TaskHandle show_hud(AppState& state, std::string_view mode, std::string_view text,
                    std::string_view note);

// show_hud for a job that stops when stop_gen moves: the UI-thread step also checks that stop_gen
// still holds `stop_generation`. A job's message that lost the race with an Esc (or a newer job)
// then leaves the window hidden instead of bringing the job's card back.
TaskHandle show_hud_while_current(AppState& state, std::uint64_t stop_generation,
                                  std::string_view mode, std::string_view text,
                                  std::string_view note);

// Hides the HUD: show_hud with the mode "hidden", no text and no note (what Esc does).
void hide_hud(AppState& state);

// The HUD page's answer to an error message: the height its note and text need. Grows (or shrinks
// back) the window if it still shows an error, keeping the bottom gap. Callable from any thread.
void fit_hud(AppState& state, double logical_height);

// The level dot's size in the HUD page's steps: its scale goes from 1 to 2.4 in 14 steps of 0.1
// (a pixel of its diameter), the level's 0.0 … 1.0 rounded to the nearest step. The page
// (ui/hud.js) draws the same steps; every "hud" message puts the dot back to step 0.
inline constexpr int HUD_DOT_STEPS = 14;
int hud_dot_step(double clamped_level);

// Sends the event "level" with the microphone level (limited to 0.0 … 1.0) to the window `hud`,
// unless the dot already shows its step: the page would draw nothing new, and each event still
// costs its delivery to the page's web process. Decided on the UI thread, in order with the
// messages that put the dot back to its first step. Callable from any thread; never blocks.
void send_hud_level(AppState& state, double level);

}  // namespace kivo
