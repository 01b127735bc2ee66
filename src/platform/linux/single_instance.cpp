// Holds the program's session-bus name through GApplication and relays later starts' requests.
// GApplication is used only for its name and its standard Activate call: the GTK loop stays the
// shell's own, and the bus messages are dispatched by it.
#include "platform/linux/single_instance.hpp"

#include <gio/gio.h>

#include <utility>

namespace kivo::platform {

struct SingleInstance::State {
    GApplication* app = nullptr;
    gulong activate_handler = 0;
    std::function<void()> show;
    bool pending = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (!app) return;
        if (activate_handler) g_signal_handler_disconnect(app, activate_handler);
        g_object_unref(app);
    }
};

namespace {

std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

void on_app_activate(GApplication*, gpointer data) {
    auto* state = static_cast<SingleInstance::State*>(data);
    if (state->show)
        state->show();
    else
        state->pending = true;
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

std::expected<SingleInstance, std::string> SingleInstance::claim(std::string_view app_id) {
    std::string id(app_id);
    if (!g_application_id_is_valid(id.c_str()))
        return std::unexpected("'" + id + "' is not a valid application id");
    auto state = std::make_unique<State>();
    state->app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    state->activate_handler =
        g_signal_connect(state->app, "activate", G_CALLBACK(on_app_activate), state.get());
    GError* error = nullptr;
    // Takes the name, or finds its owner; without a bus GApplication carries on as non-unique.
    if (!g_application_register(state->app, nullptr, &error))
        return std::unexpected(take_message(error));
    return SingleInstance(std::move(state));
}

bool SingleInstance::secondary() const {
    return g_application_get_is_remote(state_->app);
}

bool SingleInstance::unique() const {
    return g_application_get_dbus_connection(state_->app) != nullptr;
}

std::expected<void, std::string> SingleInstance::activate_running(
    std::chrono::milliseconds timeout) const {
    GDBusConnection* bus = g_application_get_dbus_connection(state_->app);
    const char* path = g_application_get_dbus_object_path(state_->app);
    if (!bus || !path) return std::unexpected(std::string("no session bus"));
    // The freedesktop Activate call GApplication itself sends, but waited for: an owner that
    // stopped answering is reported instead of being taken for a success.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, g_application_get_application_id(state_->app), path, "org.freedesktop.Application",
        "Activate",
        g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
    if (!reply) return std::unexpected(take_message(error));
    g_variant_unref(reply);
    return {};
}

void SingleInstance::on_activate(std::function<void()> show) {
    state_->show = std::move(show);
    if (std::exchange(state_->pending, false) && state_->show) state_->show();
}

}  // namespace kivo::platform
