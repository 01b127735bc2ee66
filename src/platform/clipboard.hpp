// The Clipboard port: the desktop clipboard as text. Implemented on GTK in platform/linux; faked
// in tests. Callers serialise access through the clipboard guard (lib/clipboard_guard.hpp).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kivo {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Fails when the clipboard holds no text (nothing, an image, files) or cannot be read.
    virtual std::expected<std::string, std::string> get_text() = 0;
    virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
    // Leaves the clipboard holding nothing.
    virtual std::expected<void, std::string> clear() = 0;
};

using ClipboardFactory = std::function<std::expected<std::unique_ptr<Clipboard>, std::string>()>;

}  // namespace kivo
