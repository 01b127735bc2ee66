// The Win32 clipboard behind the Clipboard port.
#include "platform/windows/win32_clipboard.hpp"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clipboard_snapshot.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

// Formats whose handle is not plain memory (bitmaps, metafiles, palettes) or that only mean
// something to their owner: a snapshot cannot copy them. Windows makes CF_BITMAP again from the
// CF_DIB that is kept.
bool is_memory_format(UINT format) {
    switch (format) {
        case CF_BITMAP:
        case CF_METAFILEPICT:
        case CF_ENHMETAFILE:
        case CF_PALETTE:
        case CF_OWNERDISPLAY:
        case CF_DSPBITMAP:
        case CF_DSPMETAFILEPICT:
        case CF_DSPENHMETAFILE:
            return false;
        default:
            return format < CF_GDIOBJFIRST || format > CF_GDIOBJLAST;
    }
}

// A format's name in a snapshot: the registered name, or "#<number>" for the standard ones.
std::string format_name(UINT format) {
    if (format >= 0xC000) {
        wchar_t name[256];
        const int n = GetClipboardFormatNameW(format, name, 256);
        if (n > 0) return narrow(std::wstring_view(name, static_cast<std::size_t>(n)));
    }
    return "#" + std::to_string(format);
}

UINT format_of(const std::string& name) {
    if (name.starts_with("#")) return static_cast<UINT>(std::stoul(name.substr(1)));
    return RegisterClipboardFormatW(widen(name).c_str());
}

// The clipboard, open for as long as this lives.
class OpenClipboardScope {
  public:
    explicit OpenClipboardScope(HWND owner) {
        // Another program may hold it for a moment (clipboard managers, remote desktop).
        for (int attempt = 0; attempt < 20 && !open_; ++attempt) {
            open_ = OpenClipboard(owner) != 0;
            if (!open_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }

  private:
    bool open_ = false;
};

std::expected<void, std::string> put(UINT format, const void* data, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
    if (memory == nullptr) return std::unexpected(std::string("out of memory"));
    if (void* p = GlobalLock(memory)) {
        if (size != 0) std::memcpy(p, data, size);
        GlobalUnlock(memory);
    }
    if (SetClipboardData(format, memory) == nullptr) {
        GlobalFree(memory);  // still ours when the clipboard did not take it
        return std::unexpected("the clipboard refused format " + format_name(format));
    }
    return {};
}

class Win32Clipboard final : public Clipboard {
  public:
    Win32Clipboard() {
        // The clipboard needs an owner window: with none, EmptyClipboard leaves no owner and
        // SetClipboardData fails.
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    }
    ~Win32Clipboard() override {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    Win32Clipboard(const Win32Clipboard&) = delete;
    Win32Clipboard& operator=(const Win32Clipboard&) = delete;

    std::expected<std::string, std::string> get_text() override {
        OpenClipboardScope clipboard(window_);
        if (!clipboard.open()) return std::unexpected(std::string("the clipboard is busy"));
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (data == nullptr) return std::unexpected(std::string("the clipboard holds no text"));
        const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
        if (text == nullptr) return std::unexpected(std::string("cannot read the clipboard"));
        const std::size_t units = GlobalSize(data) / sizeof(wchar_t);
        const std::string out = narrow(std::wstring_view(text, wcsnlen(text, units)));
        GlobalUnlock(data);
        return out;
    }

    std::expected<void, std::string> set_text(std::string_view text) override {
        // Windows programs take line breaks as "\r\n"; a lone "\n" is one to them too.
        std::wstring wide;
        const std::wstring in = widen(text);
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == L'\n' && (i == 0 || in[i - 1] != L'\r')) wide += L'\r';
            wide += in[i];
        }
        OpenClipboardScope clipboard(window_);
        if (!clipboard.open()) return std::unexpected(std::string("the clipboard is busy"));
        EmptyClipboard();
        return put(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    }

    std::expected<void, std::string> clear() override {
        OpenClipboardScope clipboard(window_);
        if (!clipboard.open()) return std::unexpected(std::string("the clipboard is busy"));
        EmptyClipboard();
        return {};
    }

    std::expected<ClipboardSnapshot, std::string> snapshot() override {
        ClipboardSnapshot out;
        {
            OpenClipboardScope clipboard(window_);
            if (!clipboard.open()) return std::unexpected(std::string("the clipboard is busy"));
            std::vector<std::string> offered;
            for (UINT format = EnumClipboardFormats(0); format != 0;
                 format = EnumClipboardFormats(format))
                if (is_memory_format(format)) offered.push_back(format_name(format));
            SnapshotBuilder builder(offered);
            for (const std::string& name : builder.wanted()) {
                if (builder.complete()) break;
                // A format the owner renders only when asked (delayed rendering) is rendered
                // here; one it fails to render is left out.
                HANDLE data = GetClipboardData(format_of(name));
                const void* bytes = data != nullptr ? GlobalLock(data) : nullptr;
                if (bytes == nullptr) {
                    builder.add(name, std::unexpected(std::string("no data")));
                    continue;
                }
                const auto* begin = static_cast<const std::uint8_t*>(bytes);
                ClipboardItem item{name, name, 8, {begin, begin + GlobalSize(data)}};
                GlobalUnlock(data);
                builder.add(name, std::move(item));
            }
            if (!builder.too_large()) {
                out.items = builder.take_items();
                return out;
            }
        }
        // Too large to keep whole: the text alone.
        if (auto text = get_text()) out.text = std::move(*text);
        return out;
    }

    std::expected<void, std::string> restore(ClipboardSnapshot snapshot) override {
        if (snapshot.items.empty() && snapshot.text) return set_text(*snapshot.text);
        OpenClipboardScope clipboard(window_);
        if (!clipboard.open()) return std::unexpected(std::string("the clipboard is busy"));
        EmptyClipboard();
        std::string failed;
        for (const ClipboardItem& item : snapshot.items) {
            if (auto r = put(format_of(item.target), item.bytes.data(), item.bytes.size()); !r)
                failed = r.error();
        }
        if (!failed.empty()) return std::unexpected(failed);
        return {};
    }

    // Knowing when a paste has been read needs the text offered by delayed rendering, which
    // this clipboard does not do yet: it cannot tell, and the caller waits its full time.
    bool text_fetched() override { return false; }

    std::expected<std::string, std::string> focused_selection() override {
        return std::unexpected(std::string("Windows has no selection apart from the clipboard"));
    }

  private:
    HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<Clipboard> make_win32_clipboard() {
    return std::make_unique<Win32Clipboard>();
}

}  // namespace kivo::platform
