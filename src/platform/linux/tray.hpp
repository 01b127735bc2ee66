// The tray icon: a StatusNotifier item through libayatana-appindicator, or, where no StatusNotifier
// host runs, an XEmbed icon of our own whose left-click release opens the settings and whose right
// click opens the menu.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "kit/embedded.hpp"
#include "platform/shell.hpp"

namespace kivo::platform {

class Tray {
  public:
    // `icons`: PNG images of the application icon; `icon_dir`: a folder the icon is written to,
    // because a StatusNotifier host loads icons by name from a folder. UI thread only.
    static std::expected<std::unique_ptr<Tray>, std::string> create(
        const TrayOptions& options, std::span<const embedded::Entry> icons,
        const std::string& icon_dir, std::function<void(TrayEvent)> on_event);
    ~Tray();
    void set_enabled(TrayEvent item, bool enabled);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct Parts;

  private:
    explicit Tray(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace kivo::platform
