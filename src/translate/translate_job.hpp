// The translate job: the selection of the focused application, translated by the voice service's
// realtime model, grows in the HUD's card while it streams and ends on the clipboard. After Esc
// or a newer job it runs to its end and then shows and copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {
class AppState;
class TextIo;
}  // namespace kivo

namespace kivo::translate {

// Longest selection translated at once, in code points.
inline constexpr std::size_t MAX_SELECTION_CHARS = 15000;

// The card's note while translating and once copied, after the label.
inline constexpr std::string_view NOTE_TRANSLATING = " · đang dịch…";
inline constexpr std::string_view NOTE_COPIED = " · đã chép, Ctrl+V để dán · Esc để đóng";

// "Dịch sang " and the target language's native name.
std::string translation_label(std::string_view native_name);

// The job's body. `generation`: the stop generation the dispatcher gave this job; the job is
// current while stop_gen still holds it.
void run_translate_job(AppState& state, TextIo& text, std::uint64_t generation);

}  // namespace kivo::translate
