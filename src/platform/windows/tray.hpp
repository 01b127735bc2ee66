// The tray icon: the application icon in the notification area (Shell_NotifyIcon) with its tooltip.
// Releasing the left button on it is TrayEvent::LeftClickUp; the right click (or the context-menu
// key) opens the menu at the cursor, whose items each dispatch their own event. The icon is added
// again when Explorer restarts.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace kivo::platform {

// The id of the application icon among the program's resources (kivo.rc.in).
constexpr int APP_ICON_RESOURCE = 1;

class Tray {
  public:
    // Shows the icon at once. Events arrive on this thread, from its message loop; `on_event` may
    // destroy the Tray. UI thread only, like every other member.
    static std::expected<std::unique_ptr<Tray>, std::string> create(
        const TrayOptions& options, std::function<void(TrayEvent)> on_event);
    ~Tray();
    // Greys out the menu's item for `item`, or makes it choosable again.
    void set_enabled(TrayEvent item, bool enabled);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct Parts;

  private:
    explicit Tray(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace kivo::platform
