// The per-user data folder, the debug log switch and the Wayland test.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/app_state.hpp"
#include "kit/debug_log.hpp"
#include "platform/data_file.hpp"
#include "platform/debug_log_file.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

#if defined(_WIN32)
// On Windows only the last three path components are checked (file name, a kivo folder, a parent
// named Roaming), because the drive and user part differ by machine; for the rest the test only
// requires an absolute path.
TEST(DataFile, IsInTheRoamingApplicationDataFolder) {
    const auto file = data_file("prefs.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "prefs.json");
    EXPECT_EQ(file->parent_path().filename(), "kivo");
    EXPECT_EQ(file->parent_path().parent_path().filename(), "Roaming");
    EXPECT_TRUE(file->is_absolute());
}
#else
// Each block restores the environment when its ScopedEnv objects go out of scope. A set
// XDG_CONFIG_HOME wins over HOME, and an unset one falls back to HOME/.config. An empty
// XDG_CONFIG_HOME with no HOME yields nullopt, so an empty value is never used as a root.
TEST(DataFile, FollowsXdgConfigHomeThenHome) {
    {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
        test::ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(data_file("prefs.json"), std::filesystem::path("/tmp/xdg/kivo/prefs.json"));
    }
    {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        test::ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(data_file("debug.log"), std::filesystem::path("/home/u/.config/kivo/debug.log"));
    }
    {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", "");
        test::ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(data_file("prefs.json"), std::nullopt);
    }
}

// Reads the whole file in binary mode, so the comparisons see line endings byte for byte.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Linux: the data folder moves with XDG_CONFIG_HOME, which the test points at a folder of its own.
TEST(DebugLog, WritesOnlyWhileTheVariableIsPresentAndNeverCreatesTheFolder) {
    // The sink has to be installed before any debug_log call for lines to reach the file writer at
    // all.
    set_debug_log_sink(platform::append_to_debug_log_file);
    test::TempDir dir;
    // The temporary folder becomes the config root, so its kivo subfolder starts out missing.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    const auto folder = dir.path() / "kivo";
    {
        test::ScopedEnv debug("KIVO_DEBUG", "");  // present but empty: on
        testing::internal::CaptureStderr();
        debug_log("no folder yet");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "kivo: no folder yet\n");
        // Flushing waits for the writer, so the exists check sees the final state: the line
        // reached stderr, but the writer did not create the folder.
        platform::flush_debug_log_file();
        EXPECT_FALSE(std::filesystem::exists(folder));

        // Once the folder exists, later lines land in debug.log in call order.
        std::filesystem::create_directory(folder);
        debug_log("first");
        debug_log("second");
        platform::flush_debug_log_file();  // written by a thread of its own
        EXPECT_EQ(read_file(folder / "debug.log"), "kivo: first\nkivo: second\n");
        // Only the user may read it: it can hold addresses and account details.
        EXPECT_EQ(std::filesystem::status(folder / "debug.log").permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // KIVO_DEBUG is now unset in the outer scope: nothing goes to stderr, and the file still holds
    // only the two earlier lines.
    test::ScopedEnv debug("KIVO_DEBUG", nullptr);
    testing::internal::CaptureStderr();
    debug_log("silent");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    platform::flush_debug_log_file();
    EXPECT_EQ(read_file(folder / "debug.log"), "kivo: first\nkivo: second\n");
}
#endif

// Only a non-empty value counts as a Wayland session; each failure message names its case, with
// "(unset)" for null.
TEST(Wayland, SessionDetection) {
    struct Case {
        const char* value;
        bool expected;
    };
    for (auto c : {Case{nullptr, false}, Case{"", false}, Case{"wayland-0", true},
                   Case{"\xff\xfe", false}}) {
        test::ScopedEnv env("WAYLAND_DISPLAY", c.value);
        EXPECT_EQ(wayland_session(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace kivo
