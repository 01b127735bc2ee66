#include "platform/linux/wayland_connection.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace kivo::platform {

void WaylandConnection::on_global(void* data, wl_registry* registry, unsigned name,
                                  const char* interface, unsigned version) {
    auto* self = static_cast<WaylandConnection*>(data);
    const std::string_view iface(interface);
    // The first seat: the program types and pastes where the user's own keyboard is.
    if (iface == wl_seat_interface.name && !self->seat_) {
        self->seat_ =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (iface == zwp_virtual_keyboard_manager_v1_interface.name && !self->keyboards_) {
        self->keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (iface == zwlr_data_control_manager_v1_interface.name && !self->data_control_) {
        self->data_control_version_ = std::min(version, 2U);
        self->data_control_ = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_data_control_manager_v1_interface, self->data_control_version_));
    }
}

std::expected<std::unique_ptr<WaylandConnection>, std::string> WaylandConnection::connect(
    const char* name) {
    std::unique_ptr<WaylandConnection> c(new WaylandConnection());
    c->display_ = wl_display_connect(name);
    if (!c->display_)
        return std::unexpected("cannot connect to the Wayland compositor: " +
                               std::string(std::strerror(errno)));
    static const wl_registry_listener listener = {&WaylandConnection::on_global,
                                                  &WaylandConnection::on_global_remove};
    c->registry_ = wl_display_get_registry(c->display_);
    wl_registry_add_listener(c->registry_, &listener, c.get());
    if (auto r = c->roundtrip(); !r) return std::unexpected(r.error());
    return c;
}

std::expected<void, std::string> WaylandConnection::roundtrip() {
    if (wl_display_roundtrip(display_) < 0) {
        const int error = wl_display_get_error(display_);
        if (error == EPROTO) {
            const wl_interface* iface = nullptr;
            unsigned id = 0;
            const unsigned code = wl_display_get_protocol_error(display_, &iface, &id);
            return std::unexpected("the compositor refused a request (" +
                                   std::string(iface ? iface->name : "?") + " error " +
                                   std::to_string(code) + ")");
        }
        return std::unexpected("lost the Wayland connection: " + std::string(std::strerror(error)));
    }
    return {};
}

WaylandConnection::~WaylandConnection() {
    if (keyboards_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboards_));
    if (data_control_) zwlr_data_control_manager_v1_destroy(data_control_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

std::optional<WaylandOffer> probe_wayland(const char* name) {
    auto c = WaylandConnection::connect(name);
    if (!c) return std::nullopt;
    return WaylandOffer{(*c)->virtual_keyboards() != nullptr && (*c)->seat() != nullptr,
                        (*c)->data_control() != nullptr && (*c)->seat() != nullptr};
}

}  // namespace kivo::platform
