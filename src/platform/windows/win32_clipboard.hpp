// The Clipboard port on Windows: text as CF_UNICODETEXT, and the whole clipboard (every format its
// owner offers that is plain memory) snapshotted and put back, so that borrowing the clipboard
// for a paste or for capturing the selection keeps the user's image, files or rich text. Another
// program may have the clipboard open for a moment: opening it is retried briefly.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace kivo::platform {

std::unique_ptr<Clipboard> make_win32_clipboard();

}  // namespace kivo::platform
