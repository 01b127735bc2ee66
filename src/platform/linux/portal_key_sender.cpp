#include "platform/linux/portal_key_sender.hpp"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "kit/utf8.hpp"
#include "platform/linux/xtest_typing.hpp"

namespace kivo::platform {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t DEVICE_KEYBOARD = 1;
constexpr const char* REFUSED = "the user did not allow Kivo to type on this desktop";

struct Answer {
    bool done = false;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    if (answer->done) return;
    answer->done = true;
    g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
    static_cast<std::string*>(data)->clear();
}

// The sender part of a request path: the unique name without ':' and with '.' as '_'.
std::string sender_part(GDBusConnection* bus) {
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

}  // namespace

PortalSession::PortalSession(GDBusConnection* bus, std::chrono::milliseconds answer_timeout)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      context_(g_main_context_new()),
      timeout_(answer_timeout) {}

PortalSession::~PortalSession() {
    std::lock_guard lock(mutex_);
    if (!session_.empty())
        g_dbus_connection_call(bus_, PORTAL_NAME, session_.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    if (closed_watch_) g_dbus_connection_signal_unsubscribe(bus_, closed_watch_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_main_context_unref(context_);
    g_object_unref(bus_);
}

std::string PortalSession::next_token() {
    return "kivo" + std::to_string(++tokens_);
}

void PortalSession::drain() {
    g_main_context_push_thread_default(context_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

bool PortalSession::available() {
    GVariant* v = g_dbus_connection_call_sync(
        bus_, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", REMOTE_DESKTOP, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (!v) return false;
    g_variant_unref(v);
    return true;
}

std::expected<std::string, std::string> PortalSession::request(const char* method, GVariant* args,
                                                               const std::string& token,
                                                               GVariant** results) {
    // Listened for before the call: the answer may come before the call returns.
    const std::string path =
        std::string(PORTAL_PATH) + "/request/" + sender_part(bus_) + "/" + token;
    Answer answer;
    g_main_context_push_thread_default(context_);
    const unsigned watch = g_dbus_connection_signal_subscribe(
        bus_, PORTAL_NAME, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, PORTAL_NAME, PORTAL_PATH, REMOTE_DESKTOP,
                                                  method, args, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        const gint64 deadline =
            g_get_monotonic_time() +
            std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count();
        while (!answer.done && g_get_monotonic_time() < deadline) {
            // Wakes at least every 100 ms to look at the deadline.
            GSource* tick = g_timeout_source_new(100);
            g_source_set_callback(
                tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, context_);
            g_main_context_iteration(context_, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
    }
    g_dbus_connection_signal_unsubscribe(bus_, watch);
    g_main_context_pop_thread_default(context_);

    const std::string what = std::string("the desktop's remote-desktop portal (") + method + ")";
    if (!reply) {
        std::string text = what + ": " + (error ? error->message : "no answer");
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    if (!answer.done) return std::unexpected(what + " did not answer");
    if (answer.code == 1) {
        if (answer.results) g_variant_unref(answer.results);
        refused_ = true;
        return std::unexpected(std::string(REFUSED));
    }
    if (answer.code != 0) {
        if (answer.results) g_variant_unref(answer.results);
        return std::unexpected(what + " failed");
    }
    if (results)
        *results = answer.results;
    else if (answer.results)
        g_variant_unref(answer.results);
    return path;
}

std::expected<void, std::string> PortalSession::start() {
    std::lock_guard lock(mutex_);
    drain();
    if (!session_.empty()) return {};
    if (refused_) return std::unexpected(std::string(REFUSED));

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string create_token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(create_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(next_token().c_str()));
    GVariant* results = nullptr;
    if (auto r =
            request("CreateSession", g_variant_new("(a{sv})", &options), create_token, &results);
        !r)
        return std::unexpected(r.error());
    const gchar* handle = nullptr;
    std::string session;
    if (results && g_variant_lookup(results, "session_handle", "&s", &handle)) session = handle;
    if (results) g_variant_unref(results);
    if (session.empty())
        return std::unexpected(std::string("the desktop's remote-desktop portal gave no session"));

    // Closed: the desktop (or the user, from its indicator) ended the session.
    g_main_context_push_thread_default(context_);
    if (closed_watch_) g_dbus_connection_signal_unsubscribe(bus_, closed_watch_);
    closed_watch_ = g_dbus_connection_signal_subscribe(
        bus_, PORTAL_NAME, "org.freedesktop.portal.Session", "Closed", session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &session_, nullptr);
    g_main_context_pop_thread_default(context_);

    const std::string select_token = next_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(select_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(DEVICE_KEYBOARD));
    if (auto r = request("SelectDevices", g_variant_new("(oa{sv})", session.c_str(), &options),
                         select_token, nullptr);
        !r)
        return std::unexpected(r.error());

    const std::string start_token = next_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(start_token.c_str()));
    if (auto r = request("Start", g_variant_new("(osa{sv})", session.c_str(), "", &options),
                         start_token, nullptr);
        !r)
        return std::unexpected(r.error());
    session_ = session;
    return {};
}

std::expected<void, std::string> PortalSession::keysym(std::uint32_t sym, bool down) {
    std::lock_guard lock(mutex_);
    drain();
    if (session_.empty())
        return std::unexpected(std::string("the desktop ended Kivo's permission to type"));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, PORTAL_NAME, PORTAL_PATH, REMOTE_DESKTOP, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(sym),
                      down ? 1U : 0U),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string text =
            std::string("the desktop refused a key: ") + (error ? error->message : "no answer");
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    g_variant_unref(reply);
    return {};
}

namespace {

class PortalKeySender final : public KeySender {
  public:
    PortalKeySender(std::shared_ptr<PortalSession> session,
                    std::shared_ptr<const HeldModifiers> modifiers)
        : session_(std::move(session)), modifiers_(std::move(modifiers)) {}
    ~PortalKeySender() override {
        if (shift_down_) (void)session_->keysym(XKB_KEY_Shift_L, false);
        if (control_down_) (void)session_->keysym(XKB_KEY_Control_L, false);
    }

    std::expected<void, std::string> key(SentKey key, KeyAction action) override {
        const std::uint32_t sym =
            key.kind == SentKey::Kind::Control ? XKB_KEY_Control_L
            : key.kind == SentKey::Kind::Shift
                ? XKB_KEY_Shift_L
                : xkb_utf32_to_keysym(static_cast<std::uint32_t>(key.character));
        bool* held = key.kind == SentKey::Kind::Control ? &control_down_
                     : key.kind == SentKey::Kind::Shift ? &shift_down_
                                                        : nullptr;
        if (sym == XKB_KEY_NoSymbol)
            return std::unexpected(std::string("no key for that character"));
        if (action != KeyAction::Release) {
            if (auto r = session_->keysym(sym, true); !r) return r;
            if (held) *held = true;
        }
        if (action != KeyAction::Press) {
            if (auto r = session_->keysym(sym, false); !r) return r;
            if (held) *held = false;
        }
        return {};
    }

    std::expected<void, std::string> type_text(std::string_view text) override {
        if (text.find('\0') != std::string_view::npos)
            return std::unexpected(std::string("text contains a NUL character"));
        if (!is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
        for (KeySymbol sym : text_keysyms(text)) {
            if (auto r = session_->keysym(static_cast<std::uint32_t>(sym), true); !r) return r;
            if (auto r = session_->keysym(static_cast<std::uint32_t>(sym), false); !r) return r;
        }
        return {};
    }

    // The portal tells nothing of the user's keys or windows; the evdev listener sees the keys.
    std::expected<bool, std::string> modifiers_held() override {
        if (!modifiers_)
            return std::unexpected(std::string("the portal does not tell the keyboard's state"));
        return modifiers_->any();
    }
    CopyChord copy_chord() override { return CopyChord::CtrlC; }

  private:
    std::shared_ptr<PortalSession> session_;
    std::shared_ptr<const HeldModifiers> modifiers_;
    bool control_down_ = false;
    bool shift_down_ = false;
};

}  // namespace

std::expected<std::unique_ptr<KeySender>, std::string> make_portal_key_sender(
    std::shared_ptr<PortalSession> session, std::shared_ptr<const HeldModifiers> modifiers) {
    if (auto r = session->start(); !r) return std::unexpected(r.error());
    return std::make_unique<PortalKeySender>(std::move(session), std::move(modifiers));
}

}  // namespace kivo::platform
