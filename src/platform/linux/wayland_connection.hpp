// A connection to the Wayland compositor with the globals the program's ports use: the seat, the
// virtual-keyboard manager and the data-control manager (each absent when the compositor does
// not offer it). One is made for each typing, chord or clipboard operation.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;

namespace kivo::platform {

class WaylandConnection {
  public:
    // `name`: a socket name or path; nothing means $WAYLAND_DISPLAY.
    static std::expected<std::unique_ptr<WaylandConnection>, std::string> connect(
        const char* name = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    zwp_virtual_keyboard_manager_v1* virtual_keyboards() const { return keyboards_; }
    zwlr_data_control_manager_v1* data_control() const { return data_control_; }
    unsigned data_control_version() const { return data_control_version_; }

    // Sends what is queued and waits until the compositor has handled it; the error says why the
    // connection failed (for one, the compositor refused a request).
    std::expected<void, std::string> roundtrip();

  private:
    WaylandConnection() = default;
    static void on_global(void* data, wl_registry* registry, unsigned name, const char* interface,
                          unsigned version);
    static void on_global_remove(void*, wl_registry*, unsigned) {}

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    zwlr_data_control_manager_v1* data_control_ = nullptr;
    unsigned data_control_version_ = 0;
};

// What the compositor offers, by one short connection; nothing when there is no compositor.
struct WaylandOffer {
    bool virtual_keyboard = false;
    bool data_control = false;
};
std::optional<WaylandOffer> probe_wayland(const char* name = nullptr);

}  // namespace kivo::platform
