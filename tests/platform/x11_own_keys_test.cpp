// The X11 listener's note of the program's own keys: XRecord reports them like the user's.
#include "platform/linux/own_keys.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(OwnKeys, EachNotedEventIsTakenOnceAndOnlyForItsKeyAndDirection) {
    using platform::claim_own_key;
    using platform::expect_own_key;
    expect_own_key(Key::LeftCtrl, InputKind::Press);
    expect_own_key(Key::LeftCtrl, InputKind::Release);
    EXPECT_FALSE(claim_own_key(Key::RightCtrl, InputKind::Press));  // the user's
    EXPECT_TRUE(claim_own_key(Key::LeftCtrl, InputKind::Press));
    EXPECT_FALSE(claim_own_key(Key::LeftCtrl, InputKind::Press));  // a second press: the user's
    EXPECT_TRUE(claim_own_key(Key::LeftCtrl, InputKind::Release));
    EXPECT_FALSE(claim_own_key(Key::LeftCtrl, InputKind::Release));
    expect_own_key(Key::Other, InputKind::Press);  // other keys are never gestures: not noted
    EXPECT_FALSE(claim_own_key(Key::Other, InputKind::Press));
}

}  // namespace
}  // namespace kivo
