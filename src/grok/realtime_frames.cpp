// The client frames of the realtime socket.
#include "grok/realtime_frames.hpp"

#include <nlohmann/json.hpp>

namespace kivo::grok {
namespace {

using json = nlohmann::json;

// nlohmann::json keeps members sorted by name. Text that is not UTF-8 is written with replacement
// characters rather than failing the whole frame.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The tool's single "text" parameter is where the model must put its whole result.
std::string session_update_frame(std::string_view instructions) {
    const json text_parameter = {
        {"description", "The complete result, keeping every line tag the message has."},
        {"type", "string"}};
    const json tool = {
        {"description",
         "Deliver the finished text. Call it exactly once per message, with the whole result."},
        {"name", DELIVER_TOOL},
        {"parameters",
         {{"properties", {{"text", text_parameter}}},
          {"required", json::array({"text"})},
          {"type", "object"}}},
        {"type", "function"}};
    // The caller's instructions gain a line naming the tool. The nullptr for turn_detection is
    // written as JSON null.
    const json session = {
        {"instructions", std::string(instructions) + "\nAlways return the result by calling " +
                             std::string(DELIVER_TOOL) + "."},
        {"modalities", json::array({"text"})},
        {"tool_choice", "required"},
        {"tools", json::array({tool})},
        {"turn_detection", nullptr}};
    // Sorted members put "session" before "type" in the written frame.
    return compact({{"session", session}, {"type", "session.update"}});
}

std::string user_message_frame(std::string_view text) {
    const json content = json::array({{{"text", std::string(text)}, {"type", "input_text"}}});
    return compact({{"item", {{"content", content}, {"role", "user"}, {"type", "message"}}},
                    {"type", "conversation.item.create"}});
}

// "output" is a JSON string whose content is the text {"ok":true}, so it is written escaped, not
// as a nested object.
std::string function_call_output_frame(std::string_view call_id) {
    return compact({{"item",
                     {{"call_id", std::string(call_id)},
                      {"output", R"({"ok":true})"},
                      {"type", "function_call_output"}}},
                    {"type", "conversation.item.create"}});
}

}  // namespace kivo::grok
