// The program's events for its own pages (kivo.listen), taken to the page's web process as WebKit
// user messages that the web-process extension delivers: no script text to compile there and no
// answer to send back, where a script evaluation has both. Both sides use this file.
#pragma once

namespace kivo::platform {

// The user message to a page: parameters (ss), the event's name and its payload as JSON text.
inline constexpr const char* PAGE_EVENT_MESSAGE = "kivo-page-event";

}  // namespace kivo::platform
