// The text of the deliver_text call as far as its streamed arguments have arrived: the realtime
// model sends the call's JSON arguments in pieces, and the user should see the text grow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::grok {

// Decodes the string value after the first "text" key of a partial arguments buffer, up to the
// closing quotation mark or the end of the buffer. An escape that is cut off, or a \u escape that
// is a surrogate or not four hexadecimal digits, ends the text just before it (it is completed, or
// left to the final parse). Nothing while the key or its opening quotation mark has not arrived.
std::optional<std::string> partial_arguments_text(std::string_view buffer);

}  // namespace kivo::grok
