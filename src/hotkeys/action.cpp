/*
 * Maps each Action to the fixed name the dispatcher writes in its debug log.
 */
#include "hotkeys/action.hpp"

namespace kivo {

std::string_view action_name(Action action) {
    switch (action) {
        case Action::TalkStart:
            return "TalkStart";
        case Action::TalkStop:
            return "TalkStop";
        case Action::TalkCancel:
            return "TalkCancel";
        case Action::Translate:
            return "Translate";
        case Action::Listen:
            return "Listen";
        case Action::Escape:
            return "Escape";
    }
    // Reached only for a value outside the six enumerators, because the switch returns for each
    // named one.
    return "Unknown";
}

}  // namespace kivo
