#include "platform/windows/tray.hpp"

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cwchar>
#include <utility>
#include <vector>

#include "kit/debug_log.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

constexpr wchar_t kWindowClass[] = L"KivoTrayWindow";
constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

std::string last_error_text(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// Menu labels are plain text: a '&' would otherwise underline the next letter and vanish.
std::wstring menu_label(const std::string& utf8) {
    std::wstring label;
    for (wchar_t c : widen(utf8)) {
        if (c == L'&') label += L'&';
        label += c;
    }
    return label;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace

struct Tray::Parts {
    std::function<void(TrayEvent)> on_event;
    std::vector<TrayEvent> commands;  // the menu item with id i + 1 dispatches commands[i]
    std::wstring tooltip;
    HWND window = nullptr;
    HMENU menu = nullptr;
    HICON icon = nullptr;
    bool added = false;
    // The shell took NOTIFYICON_VERSION_4: the right click comes as WM_CONTEXTMENU with the
    // cursor's position, after a WM_RBUTTONUP that is then not ours to act on.
    bool version_4 = false;
    UINT taskbar_created = 0;

    ~Parts() {
        remove_icon();
        if (window) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        if (menu) DestroyMenu(menu);
        if (icon) DestroyIcon(icon);
    }

    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = kIconId;
        return data;
    }

    bool add_icon() {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kCallbackMessage;
        data.hIcon = icon;
        // The tooltip's buffer holds 127 characters and the terminator.
        wcsncpy(data.szTip, tooltip.c_str(), std::size(data.szTip) - 1);
        added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        if (!added) return false;
        data.uVersion = NOTIFYICON_VERSION_4;
        version_4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
        return true;
    }

    void remove_icon() {
        if (!std::exchange(added, false)) return;
        NOTIFYICONDATAW data = icon_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    // The menu at `at` (screen coordinates). The event is dispatched last: it may end the Tray.
    void show_menu(POINT at) {
        // Without being the foreground window, the menu would stay open when the user clicks
        // elsewhere.
        SetForegroundWindow(window);
        UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
        flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const UINT chosen =
            static_cast<UINT>(TrackPopupMenuEx(menu, flags, at.x, at.y, window, nullptr));
        // Lets the menu close properly when it is opened again at once.
        PostMessageW(window, WM_NULL, 0, 0);
        if (chosen == 0 || chosen > commands.size()) return;
        if (on_event) on_event(commands[chosen - 1]);
    }

    void on_icon_message(UINT event, WPARAM anchor) {
        switch (event) {
            case WM_LBUTTONUP:
                if (on_event) on_event(TrayEvent::LeftClickUp);
                break;
            case WM_CONTEXTMENU:  // version 4: wparam holds where the menu goes
                show_menu(
                    POINT{static_cast<short>(LOWORD(anchor)), static_cast<short>(HIWORD(anchor))});
                break;
            case WM_RBUTTONUP:
                if (!version_4) {
                    POINT cursor{};
                    GetCursorPos(&cursor);
                    show_menu(cursor);
                }
                break;
            default:
                break;
        }
    }
};

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* parts = reinterpret_cast<Tray::Parts*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (parts && message == kCallbackMessage) {
        // Version 4 puts the event in the low word; before it, lparam is the event itself.
        parts->on_icon_message(parts->version_4 ? LOWORD(lparam) : static_cast<UINT>(lparam),
                               wparam);
        return 0;
    }
    if (parts && parts->taskbar_created != 0 && message == parts->taskbar_created) {
        // Explorer started again with an empty notification area.
        parts->added = false;
        if (parts->add_icon())
            kivo::debug_log("tray: icon added again after Explorer restarted");
        else
            kivo::debug_log("tray: the restarted notification area did not take the icon");
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<void, std::string> register_window_class(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(last_error_text("the tray's window class cannot be registered"));
    return {};
}

}  // namespace

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Tray::~Tray() = default;

void Tray::set_enabled(TrayEvent item, bool enabled) {
    for (size_t i = 0; i < parts_->commands.size(); ++i)
        if (parts_->commands[i] == item)
            EnableMenuItem(parts_->menu, static_cast<UINT>(i + 1),
                           MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    const TrayOptions& options, std::function<void(TrayEvent)> on_event) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto parts = std::make_unique<Parts>();
    parts->on_event = std::move(on_event);
    parts->tooltip = widen(options.tooltip);

    // The small icon's size: the notification area shows no other.
    parts->icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(APP_ICON_RESOURCE),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!parts->icon)
        return std::unexpected(last_error_text("the program has no application icon"));

    parts->menu = CreatePopupMenu();
    if (!parts->menu) return std::unexpected(last_error_text("the tray menu cannot be made"));
    for (const auto& item : options.items) {
        parts->commands.push_back(item.event);
        const std::wstring label = menu_label(item.text);
        if (!AppendMenuW(parts->menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                         parts->commands.size(), label.c_str()))
            return std::unexpected(last_error_text("the tray menu cannot take its items"));
    }

    if (auto registered = register_window_class(instance); !registered)
        return std::unexpected(registered.error());
    // A hidden top-level window, not a message-only one: only top-level windows hear the
    // "TaskbarCreated" broadcast.
    parts->window = CreateWindowExW(0, kWindowClass, L"Kivo", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, nullptr);
    if (!parts->window) return std::unexpected(last_error_text("the tray's window cannot be made"));
    SetWindowLongPtrW(parts->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(parts.get()));
    parts->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

    if (!parts->add_icon())
        return std::unexpected(std::string("the notification area did not take the tray icon"));
    kivo::debug_log("tray: icon added");
    return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

}  // namespace kivo::platform
