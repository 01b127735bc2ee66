// The tray icon under Wine on a private X display. With no X11 tray manager running, Wine's
// explorer shows notification icons in its own "Wine System Tray" window, shown while it holds an
// icon: that window is what the test looks at and clicks, with SendInput mouse clicks that reach
// it as a person's would (no XEmbed tray such as trayer is needed). The menu it opens is a real
// popup menu whose items the test reads and clicks. Windows' notification area differs (the
// taskbar's, with an overflow area), so finding the icon this way is Wine's; what the program does
// with the clicks is the same. Wine 8 takes NOTIFYICON_VERSION_4 as Windows does, so the right
// click arrives as WM_CONTEXTMENU here too.
#include "platform/windows/tray.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide_text.hpp"
#include "windows/wine_desktop.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using namespace wine_desktop;

// The tray on a thread of its own, with its message loop, as on the program's UI thread; the
// test drives it from outside like a person would.
class TrayThread {
  public:
    explicit TrayThread(TrayOptions options) {
        std::promise<std::string> started;
        auto result = started.get_future();
        thread_ = std::thread([this, options, &started] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
            auto tray = platform::Tray::create(options, [this](TrayEvent event) {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
                changed_.notify_all();
            });
            if (tray) tray_ = std::move(*tray);
            thread_id_ = GetCurrentThreadId();
            started.set_value(tray ? std::string() : tray.error());
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (msg.hwnd == nullptr && msg.message == WM_APP) {
                    (*reinterpret_cast<std::function<void()>*>(msg.lParam))();
                    continue;
                }
                DispatchMessageW(&msg);
            }
            tray_.reset();
        });
        error_ = result.get();
    }
    ~TrayThread() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    const std::string& error() const { return error_; }

    // Runs `task` on the tray's thread and waits for it (never while the menu is open).
    void run(std::function<void()> task) {
        std::promise<void> done;
        std::function<void()> call = [&] {
            task();
            done.set_value();
        };
        PostThreadMessageW(thread_id_, WM_APP, 0, reinterpret_cast<LPARAM>(&call));
        done.get_future().wait();
    }
    void set_enabled(TrayEvent item, bool enabled) {
        run([&] { tray_->set_enabled(item, enabled); });
    }
    void destroy() {
        run([&] { tray_.reset(); });
    }

    std::optional<TrayEvent> next_event(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return !events_.empty(); })) return std::nullopt;
        TrayEvent event = events_.front();
        events_.pop_front();
        return event;
    }

  private:
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::string error_;
    std::unique_ptr<platform::Tray> tray_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TrayEvent> events_;
};

TrayOptions kivo_options() {
    TrayOptions options;
    options.tooltip = "Kivo";
    options.items = {{TrayEvent::MenuCopyLastDictation, "Chép lần nói gần nhất", false},
                     {TrayEvent::MenuSettings, "Cài đặt…"},
                     {TrayEvent::MenuQuit, "Thoát Kivo"}};
    return options;
}

TEST(Tray, TheIconShowsAndALeftClickOpensTheSettings) {
    ASSERT_FALSE(tray_shown());
    {
        TrayThread tray(kivo_options());
        ASSERT_EQ(tray.error(), "");
        ASSERT_TRUE(eventually(tray_shown)) << "no icon in Wine's tray";

        click(icon_centre(), false);
        EXPECT_EQ(tray.next_event(5s), TrayEvent::LeftClickUp);
        EXPECT_EQ(tray.next_event(500ms), std::nullopt);  // one release, one event
        EXPECT_EQ(open_menu_window(), nullptr) << "a left click opened the menu";

        tray.destroy();
        EXPECT_TRUE(eventually([] { return !tray_shown(); })) << "the icon outlived the tray";
    }
}

TEST(Tray, TheRightClickMenuDispatchesItsItemsButNotAGreyedOne) {
    TrayThread tray(kivo_options());
    ASSERT_EQ(tray.error(), "");
    ASSERT_TRUE(eventually(tray_shown));

    auto items = right_click_menu();
    ASSERT_EQ(items.size(), 3u) << "the menu did not open";
    EXPECT_EQ(items[0].text, "Chép lần nói gần nhất");
    EXPECT_EQ(items[1].text, "Cài đặt…");
    EXPECT_EQ(items[2].text, "Thoát Kivo");
    EXPECT_TRUE(items[0].greyed);
    EXPECT_FALSE(items[1].greyed);
    EXPECT_FALSE(items[2].greyed);

    // The greyed item takes no click; the menu stays open for the next one.
    click(items[0].centre, false);
    EXPECT_EQ(tray.next_event(1s), std::nullopt);
    click(items[1].centre, false);
    EXPECT_EQ(tray.next_event(5s), TrayEvent::MenuSettings);
    EXPECT_TRUE(eventually([] { return open_menu_window() == nullptr; }));

    items = right_click_menu();
    ASSERT_EQ(items.size(), 3u);
    click(items[2].centre, false);
    EXPECT_EQ(tray.next_event(5s), TrayEvent::MenuQuit);
    ASSERT_TRUE(eventually([] { return open_menu_window() == nullptr; }));

    // Enabled later (a dictation was kept), the item dispatches; greyed again, it shows greyed.
    tray.set_enabled(TrayEvent::MenuCopyLastDictation, true);
    items = right_click_menu();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].greyed);
    click(items[0].centre, false);
    EXPECT_EQ(tray.next_event(5s), TrayEvent::MenuCopyLastDictation);
    ASSERT_TRUE(eventually([] { return open_menu_window() == nullptr; }));

    tray.set_enabled(TrayEvent::MenuCopyLastDictation, false);
    items = right_click_menu();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].greyed);
    click(items[2].centre, false);
    EXPECT_EQ(tray.next_event(5s), TrayEvent::MenuQuit);
}

// A restarted Explorer has an empty notification area and says so to every top-level window with
// the "TaskbarCreated" message. Wine's explorer is not restarted here: the test takes the icon out
// of the tray itself (by the tray window's class and the icon's id, both the program's own) and
// broadcasts the message as a new Explorer does.
TEST(Tray, TheIconComesBackWhenExplorerRestarts) {
    TrayThread tray(kivo_options());
    ASSERT_EQ(tray.error(), "");
    ASSERT_TRUE(eventually(tray_shown));

    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = FindWindowW(L"KivoTrayWindow", nullptr);
    icon.uID = 1;
    ASSERT_NE(icon.hWnd, nullptr);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
    ASSERT_TRUE(eventually([] { return !tray_shown(); }));

    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                        SMTO_ABORTIFHUNG, 5000, &result);
    ASSERT_TRUE(eventually(tray_shown)) << "the icon was not added again";
    click(icon_centre(), false);
    EXPECT_EQ(tray.next_event(5s), TrayEvent::LeftClickUp);
}

}  // namespace
}  // namespace kivo
