// What the program sends on the realtime socket. The session update and the items are compact
// JSON with members in ascending name order, like every JSON text we write to the voice service;
// the fixed frames are sent exactly as the service's examples write them.
#pragma once

#include <string>
#include <string_view>

namespace kivo::grok {

inline constexpr std::string_view DELIVER_TOOL = "deliver_text";

inline constexpr std::string_view RESPONSE_CREATE_FRAME = R"({"type":"response.create"})";
// Answers an error that says the session cannot answer in text alone.
inline constexpr std::string_view MODALITIES_FRAME =
    R"({"type":"session.update","session":{"modalities":["text","audio"]}})";
// Answers an error about the tool: the model then answers in plain text.
inline constexpr std::string_view TOOLS_OFF_FRAME =
    R"({"type":"session.update","session":{"tools":[],"tool_choice":"none"}})";

// The session configuration: the instructions (with the reminder to call the tool appended), text
// only, the deliver_text tool required, no turn detection.
std::string session_update_frame(std::string_view instructions);
// One user message with the text as its only content.
std::string user_message_frame(std::string_view text);
// The acknowledgement of a function call: {"ok":true} as the call's output.
std::string function_call_output_frame(std::string_view call_id);

}  // namespace kivo::grok
