// Which copy chord a window takes, told by its window class. A terminal reads Ctrl+C as an
// interrupt of its foreground program (and Ctrl+Shift+C as the same in some of them), so only
// terminals known to copy on Ctrl+Shift+C get it, and other terminals get no chord at all.
#pragma once

#include <string_view>

#include "platform/key_sender.hpp"

namespace kivo {

// `instance` and `class_name`: the two halves of X11's WM_CLASS (or a platform's equivalent).
CopyChord copy_chord_for_window_class(std::string_view instance, std::string_view class_name);

}  // namespace kivo
