// What the settings page is told about reading the keyboards, from what a look at the event
// devices and the group database found.
#include "platform/linux/input_access.hpp"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

TEST(InputAccess, TheFixFollowsFromTheDevicesAndTheGroup) {
    struct Case {
        const char* name;
        InputScan scan;
        GroupMembership membership;
        KeysAccess expected;
    };
    const Case cases[] = {
        {"a keyboard is readable", {1, 3, "input"}, {false, false}, KeysAccess::Ok},
        {"not in the group", {0, 3, "input"}, {false, false}, KeysAccess::JoinGroup},
        {"joined, not logged in again", {0, 3, "input"}, {true, false}, KeysAccess::NewLogin},
        // In the group and still refused: joining again would not help.
        {"in the group, still refused", {0, 3, "input"}, {true, true}, KeysAccess::Unavailable},
        {"devices only root may read", {0, 2, "root"}, {false, false}, KeysAccess::Unavailable},
        {"no event devices at all", {0, 0, ""}, {false, false}, KeysAccess::Unavailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_keys_access(c.scan, c.membership), c.expected) << c.name;
}

}  // namespace
}  // namespace kivo::platform
