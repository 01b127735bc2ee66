// The files compiled into the program: the pages of ui/ and the application icon.
#pragma once

#include <span>

#include "kit/embedded.hpp"

namespace kivo::embedded {

std::span<const Entry> ui_pages();   // ui/*, served under the program's own origin by name
std::span<const Entry> app_icons();  // kivo-128.png, kivo-256.png

}  // namespace kivo::embedded
