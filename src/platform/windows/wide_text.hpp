// UTF-8 to and from the UTF-16 that Windows' wide calls take.
#pragma once

#include <string>
#include <string_view>

namespace kivo::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace kivo::platform
