// The X11 listener without an X server: it fails to start with a reason, and never ends the
// process. (Its work with a server is the system test in tests/system/keys.)
#include "platform/linux/x11_keyboard_hook.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(X11KeyboardHook, WithoutAnXServerItReportsWhyItCannotStart) {
    auto [tx, rx] = make_channel<Action>();
    testing::internal::CaptureStderr();
    auto listener = start_keyboard_listener(make_x11_keyboard_hook(":65001"), std::move(tx));
    auto started = listener.wait_started();
    EXPECT_EQ(rx.recv(), std::nullopt);  // the thread ended without sending anything
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "cannot open X display \":65001\"");
    EXPECT_EQ(err, "kivo: keyboard listener unavailable: cannot open X display \":65001\"\n");
}

}  // namespace
}  // namespace kivo
