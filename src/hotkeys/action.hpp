// The actions that keyboard gestures produce and the dispatcher consumes.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo {

// The values are the wire order on the action channel and the order of the debug names.
enum class Action : std::uint8_t {
    TalkStart = 0,
    TalkStop = 1,
    TalkCancel = 2,
    Translate = 3,
    Listen = 4,
    Escape = 5,
};

// "TalkStart", "TalkStop", ...: the name written in the debug log.
std::string_view action_name(Action action);

}  // namespace kivo
