// SendInput typing into a real edit control of this test, under Wine on a private X display: the
// control must then hold exactly the text typed (Vietnamese with stacked marks, emoji as surrogate
// pairs, line breaks, tabs). Wine delivers injected keys to the foreground window's focus, as
// Windows does.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/windows/sendinput_key_sender.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo {
namespace {

using platform::widen;

// A top-level window with a multi-line edit control that takes Return and Tab as text.
class EditWindow {
  public:
    EditWindow() {
        window_ =
            CreateWindowExW(0, L"STATIC", L"kivo typing test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                            0, 600, 400, nullptr, nullptr, nullptr, nullptr);
        edit_ = CreateWindowExW(
            0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
            0, 0, 580, 380, window_, nullptr, nullptr, nullptr);
        SetForegroundWindow(window_);
        SetFocus(edit_);
        pump(std::chrono::milliseconds(300));
    }
    ~EditWindow() { DestroyWindow(window_); }
    EditWindow(const EditWindow&) = delete;
    EditWindow& operator=(const EditWindow&) = delete;

    bool ready() const { return window_ != nullptr && edit_ != nullptr && GetFocus() == edit_; }
    void clear() { SetWindowTextW(edit_, L""); }
    std::wstring text() const {
        std::wstring out(static_cast<std::size_t>(GetWindowTextLengthW(edit_)) + 1, L'\0');
        out.resize(static_cast<std::size_t>(
            GetWindowTextW(edit_, out.data(), static_cast<int>(out.size()))));
        return out;
    }
    // Runs this thread's messages (the injected keys arrive as messages) until `done` or the
    // deadline.
    template <typename Done>
    void pump_until(Done done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
            pump(std::chrono::milliseconds(10));
    }
    static void pump(std::chrono::milliseconds for_how_long) {
        const auto end = std::chrono::steady_clock::now() + for_how_long;
        do {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        } while (std::chrono::steady_clock::now() < end);
    }

  private:
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

TEST(SendInputTyping, TheEditControlHoldsExactlyTheText) {
    EditWindow window;
    ASSERT_TRUE(window.ready()) << "the test's edit control did not get the keyboard focus";
    auto sender = platform::make_sendinput_key_sender();
    struct Case {
        std::string typed;
        std::wstring expected;  // an edit control keeps line breaks as "\r\n"
    };
    const Case cases[] = {
        {"Tiếng Việt: Đường phố Hà Nội, ngữ điệu, quyển sách",
         L"Tiếng Việt: Đường phố Hà Nội, ngữ điệu, quyển sách"},
        {"emoji 😀👍🏽 and 𝄞", L"emoji 😀👍🏽 and 𝄞"},
        {"line one\nline two\r\nthree", L"line one\r\nline two\r\nthree"},
        {"a\tb\tc", L"a\tb\tc"},
        {"bell\x07 and escape\x1b dropped", L"bell and escape dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        window.clear();
        std::thread typist([&] { EXPECT_TRUE(sender->type_text(c.typed)); });
        window.pump_until([&] { return window.text().size() >= c.expected.size(); },
                          std::chrono::seconds(5));
        typist.join();
        window.pump(std::chrono::milliseconds(100));  // nothing more arrives after the text
        EXPECT_EQ(window.text(), c.expected);
    }
}

TEST(SendInputTyping, RefusesNulAndInvalidText) {
    EXPECT_FALSE(platform::typing_inputs(std::string_view("a\0b", 3)));
    EXPECT_FALSE(platform::typing_inputs("\xff"));
    // Every event is marked as ours, for the keyboard hook.
    auto inputs = platform::typing_inputs("x😀\n");
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->size(), 8u);  // x, two surrogates, Return: a press and a release each
    for (const INPUT& in : *inputs) EXPECT_EQ(in.ki.dwExtraInfo, platform::kInjectedMark);
}

}  // namespace
}  // namespace kivo
