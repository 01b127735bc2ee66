// The key events this program itself sends through XTest, noted just before they go out, so that
// the X11 listener can tell them from the user's: XRecord reports both alike.
#pragma once

#include "platform/keyboard_hook.hpp"

namespace kivo::platform {

// Before sending a press or release of one of the gesture keys.
void expect_own_key(Key key, InputKind kind);
// For the listener: true when the event is the oldest one noted and not yet seen (it is then
// taken off the list). Notes older than a few seconds are forgotten: their event never came.
bool claim_own_key(Key key, InputKind kind);

}  // namespace kivo::platform
