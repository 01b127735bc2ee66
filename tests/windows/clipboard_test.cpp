// The Win32 clipboard under Wine: text in and out, and a clipboard holding rich text, an image and
// text put back byte for byte after the program borrowed it for a paste, also while another
// thread holds the clipboard open for a moment.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows/win32_clipboard.hpp"

namespace kivo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What another program would have put there: several formats at once.
void fill(const std::vector<std::pair<UINT, Bytes>>& formats) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (const auto& [format, bytes] : formats) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
        GlobalUnlock(memory);
        SetClipboardData(format, memory);
    }
    CloseClipboard();
}

Bytes read(UINT format) {
    Bytes out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE data = GetClipboardData(format)) {
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(data));
        out.assign(p, p + GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return out;
}

Bytes wide_bytes(const wchar_t* text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    return Bytes(p, p + (std::wcslen(text) + 1) * sizeof(wchar_t));
}

TEST(Win32Clipboard, TextComesBackAsItWasWithWindowsLineBreaks) {
    auto clipboard = platform::make_win32_clipboard();
    ASSERT_TRUE(clipboard->set_text("Tiếng Việt 😀\nline two\r\nthree"));
    EXPECT_EQ(clipboard->get_text(), "Tiếng Việt 😀\r\nline two\r\nthree");
    ASSERT_TRUE(clipboard->clear());
    EXPECT_FALSE(clipboard->get_text());
}

TEST(Win32Clipboard, EveryFormatIsPutBackByteForByte) {
    const UINT html = RegisterClipboardFormatW(L"HTML Format");
    const UINT png = RegisterClipboardFormatW(L"PNG");
    const Bytes html_bytes = {'V', 'e', 'r', 's', 'i', 'o', 'n', ':', '0', '.', '9', '\r', '\n', 0};
    const Bytes png_bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 0xFF, 0x00};
    const Bytes text_bytes = wide_bytes(L"đã chép");
    fill({{CF_UNICODETEXT, text_bytes}, {html, html_bytes}, {png, png_bytes}});

    auto clipboard = platform::make_win32_clipboard();
    auto snapshot = clipboard->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_FALSE(snapshot->empty());

    // The paste borrows the clipboard, while another program holds it open for a moment.
    std::thread holder([] {
        if (OpenClipboard(nullptr)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            CloseClipboard();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(clipboard->set_text("the dictation"));
    holder.join();
    EXPECT_EQ(clipboard->get_text(), "the dictation");

    ASSERT_TRUE(clipboard->restore(std::move(*snapshot)));
    // Memory blocks may be rounded up in size: the content is what it was, first.
    const auto starts_with = [](const Bytes& got, const Bytes& want) {
        return got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin());
    };
    EXPECT_TRUE(starts_with(read(html), html_bytes));
    EXPECT_TRUE(starts_with(read(png), png_bytes));
    EXPECT_TRUE(starts_with(read(CF_UNICODETEXT), text_bytes));
    EXPECT_EQ(clipboard->get_text(), "đã chép");
}

TEST(Win32Clipboard, AnEmptySnapshotClears) {
    auto clipboard = platform::make_win32_clipboard();
    ASSERT_TRUE(clipboard->clear());
    auto snapshot = clipboard->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->empty());
    ASSERT_TRUE(clipboard->set_text("borrowed"));
    ASSERT_TRUE(clipboard->restore(*snapshot));
    EXPECT_FALSE(clipboard->get_text());
}

}  // namespace
}  // namespace kivo
