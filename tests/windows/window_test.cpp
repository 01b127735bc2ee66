// The shell's Win32 windows under Wine on a private X display: the styles and client sizes each
// set of options gives, show, hide and the no-activation promise, sizes and positions in physical
// pixels, the close handler, the primary display, and tasks and operations from other threads
// arriving on the UI thread in the order they were asked for. The 1.5 scale case runs this program
// again with the prefix's DPI set to 144.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "message_pump.hpp"
#include "platform/windows/win32_windows.hpp"

namespace kivo::platform {
namespace {

// Builds options from a label, a logical size (800×600 unless given) and visibility; every other
// field keeps WindowOptions' defaults, which the tests then change by hand where a case needs it.
WindowOptions options(std::string label, int width = 800, int height = 600, bool visible = true) {
    WindowOptions o;
    o.label = std::move(label);
    o.width = width;
    o.height = height;
    o.visible = visible;
    return o;
}

// GetClientRect reports the client area with left and top at zero, so the differences are the
// width and height; if the call fails the zeroed rect gives a size of 0×0.
SIZE client_size(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Filled by the handlers the fixture installs; allow_close is what on_close_requested answers,
// false by default, so a close is refused until a test sets it.
struct Recorded {
    std::vector<std::string> close_asked;
    std::vector<std::string> destroyed;
    bool allow_close = false;
};

class Win32WindowsTest : public ::testing::Test {
  protected:
    // The lambdas capture this and write into seen, so the handlers must be in place before
    // create; a failed create stops the test here, printing its error.
    void SetUp() override {
        Win32Windows::Events events;
        events.on_close_requested = [this](const std::string& label) {
            seen.close_asked.push_back(label);
            return seen.allow_close;
        };
        events.on_destroyed = [this](const std::string& label) { seen.destroyed.push_back(label); };
        auto made = Win32Windows::create(std::move(events));
        ASSERT_TRUE(made) << made.error();
        windows = std::move(*made);
    }

    // Members are destroyed in reverse order, so windows goes before seen and any handler run
    // during its teardown still finds seen alive.
    Recorded seen;
    std::unique_ptr<Win32Windows> windows;
};

// to_physical scales by dpi/96: 800 at 144 is 800×1.5 = 1200, 100 at 120 is 100×1.25 = 125, and 1
// at 144 is 1.5, which the table expects to come out as 2.
TEST(WindowScale, LogicalPixelsAtEachDpi) {
    struct Case {
        int logical;
        UINT dpi;
        int physical;
    };
    const Case cases[] = {{800, 96, 800}, {800, 144, 1200}, {360, 144, 540},
                          {1, 144, 2},    {100, 120, 125},  {600, 192, 1200}};
    for (const Case& c : cases)
        EXPECT_EQ(to_physical(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
}

// Each case lists style bits that must all be set and bits that must all be clear, in both the
// plain and the extended style.
TEST_F(Win32WindowsTest, EachOptionSetGivesItsStylesAndClientSize) {
    struct Case {
        WindowOptions options;
        DWORD style_set, style_clear, ex_set, ex_clear;
    };
    // A visible framed window whose title has non-ASCII letters, to check the text reaches the
    // title bar intact.
    WindowOptions settings = options("main");
    settings.title = "Kivo – Cài đặt";
    // Hidden, undecorated, on top, never focused and off the taskbar: expected to be a popup with
    // all three extended bits.
    WindowOptions hud = options("hud", 360, 120, false);
    hud.decorations = false;
    hud.always_on_top = true;
    hud.focus = false;
    hud.skip_taskbar = true;
    // Only skip_taskbar is set here, so the case shows that it alone gives a tool window while the
    // caption stays and topmost and no-activation stay off.
    WindowOptions bridge = options("bridge-claude", 640, 480, false);
    bridge.skip_taskbar = true;
    const Case cases[] = {
        {settings, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU, WS_POPUP, 0,
         WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE},
        {hud, WS_POPUP, WS_CAPTION | WS_THICKFRAME,
         WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0},
        {bridge, WS_CAPTION, WS_POPUP, WS_EX_TOOLWINDOW, WS_EX_TOPMOST | WS_EX_NOACTIVATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.label);
        // Each label is new at this point, so creation must succeed; the handle is then looked up
        // by label.
        ASSERT_TRUE(windows->create_window(c.options));
        EXPECT_TRUE(windows->has_window(c.options.label));
        HWND hwnd = windows->handle(c.options.label);
        ASSERT_NE(hwnd, nullptr);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        EXPECT_EQ(style & c.style_set, c.style_set) << std::hex << style;
        EXPECT_EQ(style & c.style_clear, 0u) << std::hex << style;
        EXPECT_EQ(ex & c.ex_set, c.ex_set) << std::hex << ex;
        EXPECT_EQ(ex & c.ex_clear, 0u) << std::hex << ex;
        // Visibility follows options.visible: settings shows, hud and bridge stay hidden.
        EXPECT_EQ(IsWindowVisible(hwnd) != FALSE, c.options.visible);
        // The logical size is the client area's, whatever the frame takes.
        const UINT dpi = GetDpiForWindow(hwnd);
        // At 96 DPI the 800×600 settings window expects an 800×600 client area; in the 144 DPI
        // child the same call expects 1200×900.
        const SIZE client = client_size(hwnd);
        EXPECT_EQ(client.cx, to_physical(c.options.width, dpi));
        EXPECT_EQ(client.cy, to_physical(c.options.height, dpi));
        wchar_t title[64] = {};
        GetWindowTextW(hwnd, title, 64);
        // Only the settings case changes the title, so any other title is expected to be the plain
        // default.
        EXPECT_STREQ(title, c.options.title == "Kivo" ? L"Kivo" : L"Kivo – Cài đặt");
    }
    // The loop leaves hud in place, so reusing its label must fail; an empty label must fail as
    // well.
    EXPECT_FALSE(windows->create_window(options("hud"))) << "a second window with a label in use";
    EXPECT_FALSE(windows->create_window(options("")));
}

TEST_F(Win32WindowsTest, ShowHideSizePositionInPhysicalPixels) {
    ASSERT_TRUE(windows->create_window(options("main")));
    WindowOptions hud = options("hud", 360, 120, false);
    hud.decorations = false;
    hud.focus = false;
    hud.skip_taskbar = true;
    ASSERT_TRUE(windows->create_window(hud));
    HWND main = windows->handle("main");
    HWND hud_window = windows->handle("hud");
    // The main window is made the foreground first, so the later check can tell whether the HUD
    // took it.
    windows->focus("main");
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == main; }));

    // Shown (or focused) the HUD never takes the foreground from the window the user is in.
    windows->show("hud");
    windows->focus("hud");
    // A check that never holds pumps messages for the whole wait, giving any activation the HUD
    // might cause time to happen.
    pump_until([] { return false; }, 300);
    EXPECT_TRUE(IsWindowVisible(hud_window));
    EXPECT_EQ(GetForegroundWindow(), main);

    // Sizes and positions are physical pixels: the expected values are the arguments themselves,
    // with no to_physical. The position is the outer window's corner, while the size is the client
    // area's.
    windows->set_size("hud", 500, 150);
    windows->set_position("hud", 40, 600);
    RECT r{};
    GetWindowRect(hud_window, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 600);
    EXPECT_EQ(client_size(hud_window).cx, 500);
    EXPECT_EQ(client_size(hud_window).cy, 150);
    // A framed window's size is its client area's too.
    windows->set_size("main", 700, 500);
    EXPECT_EQ(client_size(main).cx, 700);
    EXPECT_EQ(client_size(main).cy, 500);

    windows->hide("hud");
    EXPECT_FALSE(IsWindowVisible(hud_window));
    // Missing windows are ignored.
    windows->show("nothing");
    windows->set_size("nothing", 10, 10);
    windows->close("nothing");
}

TEST_F(Win32WindowsTest, CloseAsksTheHandlerAndCloseByTheProgramDoesNot) {
    ASSERT_TRUE(windows->create_window(options("main")));
    ASSERT_TRUE(windows->create_window(options("login-grok")));
    HWND main = windows->handle("main");

    // Posting WM_CLOSE goes through the same path as the user closing the window; the handler
    // answers false, so the window and its label must survive.
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return seen.close_asked.size() == 1; }));
    EXPECT_EQ(seen.close_asked[0], "main");
    EXPECT_TRUE(windows->has_window("main")) << "the handler said no";
    EXPECT_TRUE(IsWindow(main));

    // Now the handler allows it: the window is destroyed, the label drops out, and on_destroyed
    // reports main once.
    seen.allow_close = true;
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return !windows->has_window("main"); }));
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(seen.close_asked.size(), 2u);
    EXPECT_EQ(seen.destroyed, std::vector<std::string>{"main"});

    // From another thread, without asking.
    std::thread([&] { windows->close("login-grok"); }).join();
    // The close is asked from another thread and done later on the UI thread, so the test pumps
    // until the label is gone; close_asked staying at 2 shows a program close skips the handler.
    ASSERT_TRUE(pump_until([&] { return !windows->has_window("login-grok"); }));
    EXPECT_EQ(seen.close_asked.size(), 2u);
    EXPECT_EQ(seen.destroyed, (std::vector<std::string>{"main", "login-grok"}));
    // The label is free again.
    EXPECT_TRUE(windows->create_window(options("main", 800, 600, false)));
}

TEST_F(Win32WindowsTest, OtherThreadsTasksArriveInRequestOrderOnTheUiThread) {
    constexpr int kThreads = 4;
    // 4 × 3000 gives 12,000 tasks, all posted while the UI thread is pumping in the wait below.
    constexpr int kTasks = 3000;  // past the message queue's 10,000-message limit in all
    const DWORD ui_thread = GetCurrentThreadId();
    // Each arrived[t] and the tasks' pushes happen only on the UI thread, so the vectors need no
    // lock; off_thread counts any task that ran elsewhere.
    std::vector<std::vector<int>> arrived(kThreads);
    std::atomic<int> off_thread{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                // t and i are copied into each task, while arrived, off_thread and ran are shared
                // by reference; thread t posts i from 0 upwards, so its vector must read 0, 1, 2 …
                // 2999 in order.
                windows->post([&, t, i] {
                    if (GetCurrentThreadId() != ui_thread) ++off_thread;
                    arrived[t].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // The posting threads are joined only after every task has run; on a timeout the message
    // prints how many did.
    ASSERT_TRUE(pump_until([&] { return ran == kThreads * kTasks; }, 60000)) << ran;
    for (auto& t : threads) t.join();
    EXPECT_EQ(off_thread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(arrived[t].size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(arrived[t][i], i) << "thread " << t;
    }
}

TEST_F(Win32WindowsTest, OperationsFromAnotherThreadKeepTheirOrderWithPostedTasks) {
    std::atomic<bool> finished{false};
    std::string failure;
    std::vector<SIZE> sizes;
    // The worker calls create_window and the other operations synchronously while the main thread
    // runs pump_until; failure is written only by the worker and read after join.
    std::thread worker([&] {
        // create_window waits for the UI thread, which the test's loop runs.
        WindowOptions hud = options("hud", 300, 100, false);
        hud.decorations = false;
        if (auto made = windows->create_window(hud); !made) failure = made.error();
        if (!windows->has_window("hud")) failure += " no window after create_window";
        if (windows->create_window(hud)) failure += " a second hud";
        // Each set_size is followed by a post, so the posted measurement runs after that resize
        // and before the next, recording 400, 410 and 420 in turn.
        for (int width : {400, 410, 420}) {
            windows->set_size("hud", width, 100);
            windows->post([&] { sizes.push_back(client_size(windows->handle("hud"))); });
        }
        // Posted last, so by the time finished is true every earlier task has pushed its size.
        windows->post([&] { finished = true; });
    });
    ASSERT_TRUE(pump_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(failure, "");
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0].cx, 400);
    EXPECT_EQ(sizes[1].cx, 410);
    EXPECT_EQ(sizes[2].cx, 420);
}

TEST_F(Win32WindowsTest, QuitEndsTheLoopWithItsCode) {
    // quit is asked from another thread before run_loop starts; the loop is expected to end at
    // once and return that code.
    std::thread([&] { windows->quit(7); }).join();
    EXPECT_EQ(windows->run_loop(), 7);
}

TEST_F(Win32WindowsTest, PrimaryDisplayIsTheXScreen) {
    // tests/system/shell/x_session.sh starts Xvfb with one 1280×800 screen.
    std::optional<DisplayInfo> display;
    // primary_display is called from a thread other than the UI thread.
    std::thread([&] { display = windows->primary_display(); }).join();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->x, 0);
    EXPECT_EQ(display->y, 0);
    EXPECT_EQ(display->width, 1280);
    EXPECT_EQ(display->height, 800);
    const char* scaled = std::getenv("KIVO_TEST_DPI");
    // The scale is the DPI over 96: 144 in the child gives 1.5, and with no variable set the
    // parent expects 1.0; both are exact in a double.
    EXPECT_EQ(display->scale, scaled ? std::atoi(scaled) / 96.0 : 1.0);
}

// In the child run with LogPixels at 144 (see ScaledRun below).
TEST_F(Win32WindowsTest, WindowsScaleWithTheDpi) {
    const char* scaled = std::getenv("KIVO_TEST_DPI");
    // In the parent run the prefix's DPI is 96, so only the child checks scaling.
    if (!scaled) GTEST_SKIP() << "runs in the child at 144 DPI";
    // Small enough to fit the 800-pixel-high screen at 1.5: Windows keeps a framed window
    // within the screen.
    ASSERT_TRUE(windows->create_window(options("main", 400, 300)));
    HWND main = windows->handle("main");
    // At 144 DPI the logical 400×300 becomes 600×450 physical.
    EXPECT_EQ(GetDpiForWindow(main), 144u);
    EXPECT_EQ(client_size(main).cx, 600);
    EXPECT_EQ(client_size(main).cy, 450);
    // Physical pixels stay physical.
    windows->set_size("main", 700, 500);
    EXPECT_EQ(client_size(main).cx, 700);
    EXPECT_EQ(client_size(main).cy, 500);
}

// Wine takes the DPI from the prefix's LogPixels when a process starts: set it to 144, run the
// scaled cases in a child, and put the old value back.
TEST(ScaledRun, AtOneAndAHalf) {
    // The child runs with KIVO_TEST_DPI set, so it must not start another child.
    if (std::getenv("KIVO_TEST_DPI")) GTEST_SKIP() << "this is the child";
    HKEY desktop = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &desktop, nullptr),
              ERROR_SUCCESS);
    // had_value tells the restore step whether to write the old value back or delete the value
    // this test added.
    DWORD old_value = 0, old_size = sizeof old_value, type = 0;
    const bool had_value =
        RegQueryValueExW(desktop, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old_value),
                         &old_size) == ERROR_SUCCESS;
    DWORD dpi = 144;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The filter runs just the two tests that read KIVO_TEST_DPI.
    std::wstring command = std::wstring(L"\"") + self +
                           L"\" --gtest_filter=Win32WindowsTest.WindowsScaleWithTheDpi:"
                           L"Win32WindowsTest.PrimaryDisplayIsTheXScreen";
    // With a null environment block the child inherits this process's variables, so it is set only
    // around CreateProcessW and cleared so later tests in the parent do not see it.
    SetEnvironmentVariableW(L"KIVO_TEST_DPI", L"144");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"KIVO_TEST_DPI", nullptr);
    // code starts at 1 so a child that never started counts as failed; if the wait times out,
    // GetExitCodeProcess reports STILL_ACTIVE, which is also not 0.
    DWORD code = 1;
    if (started) {
        WaitForSingleObject(child.hProcess, 120000);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    // The registry is put back before the assertions, so a failed start does not leave 144 in the
    // prefix.
    if (had_value)
        RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&old_value), sizeof old_value);
    else
        RegDeleteValueW(desktop, L"LogPixels");
    RegCloseKey(desktop);
    ASSERT_TRUE(started) << "error " << GetLastError();
    EXPECT_EQ(code, 0u) << "the 144 DPI run failed (its output is above)";
}

}  // namespace
}  // namespace kivo::platform

// V2 per-monitor awareness is tried first, then the older per-monitor mode; it is set before any
// window exists, so windows report their true DPI.
int main(int argc, char** argv) {
    // As the program will be: aware of each monitor's DPI, so sizes are its own to scale.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
