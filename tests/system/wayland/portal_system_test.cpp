// Typing through the remote-desktop portal, against a stand-in portal of the test's own on a
// private session bus: the calls the program makes and their order, one consent for the run, the
// user's refusal, and a session the desktop closed.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/linux/portal_key_sender.hpp"
#include "platform/linux/xtest_typing.hpp"
#include "support/child_process.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

constexpr const char* INTERFACE_XML = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The desktop's portal as far as the program uses it. Answers every request at once with
// `start_answer` for Start (0 allowed, 1 refused by the user) and records every call.
class StandInPortal {
  public:
    // Opens its own connection to the private bus and serves the desktop object there. It takes
    // the well-known portal name and then runs a main loop on its own thread, so calls are
    // answered while the test thread blocks in synchronous calls. ok() stays false if the
    // connection fails or RequestName gets no reply.
    explicit StandInPortal(const std::string& address) {
        // A private context, not the global default, so the handlers are dispatched only by the
        // loop thread below.
        context_ = g_main_context_new();
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // With no connection, loop_ stays null, so the destructor neither quits a loop nor joins a
        // thread.
        if (!bus_) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &StandInPortal::on_call, &StandInPortal::on_get, nullptr, {}};
        // GDBus calls a registered object's handlers in the thread-default context current at
        // registration, so pushing context_ here routes every call to the loop thread.
        g_main_context_push_thread_default(context_);
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        // RequestName with flags 0 and a 5000 ms timeout. ok_ below records only that a reply came
        // back; the reply code is not read.
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        g_dbus_node_info_unref(node);
        ok_ = owned != nullptr;
        if (owned) g_variant_unref(owned);
        // The thread pushes the same context as its default so that it alone dispatches the
        // object's calls.
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    // The loop thread is joined before the connection and context are released, so no handler can
    // run on a destroyed object.
    ~StandInPortal() {
        if (loop_) {
            // Quit from inside the loop: a quit before the thread has entered g_main_loop_run
            // would be lost, and the loop would then run for ever (seen when a test drops the
            // portal right after making it).
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_, nullptr);
            g_source_attach(quit, context_);
            g_source_unref(quit);
            thread_.join();
            g_main_loop_unref(loop_);
        }
        if (bus_) g_object_unref(bus_);
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }

    // The code sent in Start's Response. A nonzero code also leaves out the devices result.
    void set_start_answer(std::uint32_t code) {
        std::lock_guard lock(mutex_);
        start_answer_ = code;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The keys typed, as "down <keysym>" and "up <keysym>".
    std::vector<std::string> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    void clear_keys() {
        std::lock_guard lock(mutex_);
        keys_.clear();
    }
    // The desktop ends the last session (the user stopped it from the desktop's indicator).
    void close_session() {
        // Copied under the lock because on_call writes these fields on the loop thread.
        std::string client, session;
        {
            std::lock_guard lock(mutex_);
            client = client_;
            session = session_;
        }
        // Closed goes only to the client's unique name, at the session path. The flush puts it on
        // the bus before returning, so any remaining delay is only the client's receipt.
        g_dbus_connection_emit_signal(
            bus_, client.c_str(), session.c_str(), "org.freedesktop.portal.Session", "Closed",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

  private:
    // Precondition: a unique name that starts with ':'. For example, ":1.42" becomes "1_42", the
    // form used inside request and session object paths.
    static std::string sender_part(const char* sender) {
        std::string s = sender + 1;  // without ':'
        std::replace(s.begin(), s.end(), '.', '_');
        return s;
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GError**, gpointer) {
        // Every property read answers 2, so version reads as 2.
        return g_variant_new_uint32(2);
    }

    // Runs on the loop thread. The lock is held for the whole call, so the records and the session
    // the test reads always change together.
    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<StandInPortal*>(data);
        const std::string name = method;
        std::lock_guard lock(self->mutex_);
        if (name == "NotifyKeyboardKeysym") {
            const gchar* session = nullptr;
            gint32 sym = 0;
            guint32 state = 0;
            // &o borrows the session path, nullptr discards the options, and a nonzero state means
            // pressed.
            g_variant_get(params, "(&o@a{sv}iu)", &session, nullptr, &sym, &state);
            self->keys_.push_back(std::string(state ? "down " : "up ") + std::to_string(sym));
            // A keysym on any other session path lands in calls_, so a test comparing calls()
            // against CONSENT fails.
            if (session != self->session_) self->calls_.push_back("keysym on an unknown session");
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // In each of the other methods the options dictionary is the last argument, so taking the
        // last child works whatever the argument count.
        GVariant* options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string call = name;
        if (name == "SelectDevices") {
            guint32 types = 0;
            g_variant_lookup(options, "types", "u", &types);
            call += " types=" + std::to_string(types);
        }
        self->calls_.push_back(call);
        // For example, sender ":1.7" with token "t1" gives ".../request/1_7/t1". The client can
        // only catch the Response below if it already listens on that path.
        const std::string request =
            "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" + token;
        // The reply goes out before the Response signal, so the client learns the request path
        // first.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));

        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        std::uint32_t code = 0;
        // The caller and session path are kept for close_session and the keysym check; the path is
        // returned as session_handle.
        if (name == "CreateSession") {
            const gchar* session_token = "none";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            self->client_ = sender;
            self->session_ = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) +
                             "/" + session_token;
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string(self->session_.c_str()));
        } else if (name == "Start") {
            code = self->start_answer_;
            // Refused: results stay empty. Allowed: devices is 1, the keyboard bit, matching the
            // types=1 the program asks for.
            if (code == 0)
                g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
        }
        g_variant_unref(options);
        // Passing the builder's address ends the builder, and its dictionary becomes part of the
        // signal. The Response goes only to the caller, at the request path it was given.
        g_dbus_connection_emit_signal(bus, sender, request.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", code, &results), nullptr);
    }

    // mutex_ guards start_answer_, calls_, keys_, client_ and session_, which the test thread and
    // the loop thread share.
    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
    std::mutex mutex_;
    std::uint32_t start_answer_ = 0;
    std::vector<std::string> calls_;
    std::vector<std::string> keys_;
    std::string client_, session_;
};

class Portal : public testing::Test {
  protected:
    void SetUp() override {
        test::ChildOptions options;
        options.capture_stdout = true;
        // --print-address=1 writes the bus address to standard output, which is captured and read
        // below as the first line.
        auto daemon = test::ChildProcess::spawn(
            {"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
             "--print-address=1"},
            options);
        ASSERT_TRUE(daemon.has_value()) << daemon.error();
        daemon_ = std::move(*daemon);
        auto address = daemon_.read_line(10s);
        ASSERT_TRUE(address.has_value()) << "the private bus did not start";
        // The portal has taken its name before the session is made, so the session's first calls
        // find it.
        portal_ = std::make_unique<StandInPortal>(*address);
        ASSERT_TRUE(portal_->ok());
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        session_ = std::make_shared<platform::PortalSession>(bus, 5s);
        g_object_unref(bus);
    }
    // Session first, then portal, then daemon. The portal's thread stops while its bus is still
    // up.
    void TearDown() override {
        session_.reset();
        portal_.reset();
        daemon_.stop();
    }

    static std::vector<std::string> typed(std::string_view text) {
        std::vector<std::string> keys;
        for (auto sym : platform::text_keysyms(text)) {
            keys.push_back("down " + std::to_string(sym));
            keys.push_back("up " + std::to_string(sym));
        }
        return keys;
    }

    test::ChildProcess daemon_;
    std::unique_ptr<StandInPortal> portal_;
    std::shared_ptr<platform::PortalSession> session_;
};

// The calls one consent makes, in order; types=1 is the keyboard device type.
const std::vector<std::string> CONSENT = {"CreateSession", "SelectDevices types=1", "Start"};

TEST_F(Portal, OneConsentServesEveryTypingAndChordOfTheRun) {
    EXPECT_TRUE(session_->available());
    auto sender = platform::make_portal_key_sender(session_);
    ASSERT_TRUE(sender.has_value()) << sender.error();
    EXPECT_EQ(portal_->calls(), CONSENT);
    const std::string text = "Tiếng Việt 👍\nxong";
    ASSERT_TRUE((*sender)->type_text(text).has_value());
    EXPECT_EQ(portal_->keys(), typed(text));
    // Dropping the first sender does not end the consent: the chord sender below is made from the
    // same session, and the final check expects no new calls.
    sender->reset();

    portal_->clear_keys();
    auto chord = platform::make_portal_key_sender(session_);
    ASSERT_TRUE(chord.has_value()) << chord.error();
    ASSERT_TRUE((*chord)->key(SentKey::control(), KeyAction::Press).has_value());
    ASSERT_TRUE((*chord)->key(SentKey::letter(U'v'), KeyAction::Click).has_value());
    ASSERT_TRUE((*chord)->key(SentKey::control(), KeyAction::Release).has_value());
    // Control is sent as the left Control keysym, and a letter as its lowercase keysym.
    const auto ctrl = std::to_string(XKB_KEY_Control_L), v = std::to_string(XKB_KEY_v);
    EXPECT_EQ(portal_->keys(),
              (std::vector<std::string>{"down " + ctrl, "down " + v, "up " + v, "up " + ctrl}));
    // The copy chord some terminals want: Shift held beside Control.
    portal_->clear_keys();
    ASSERT_TRUE((*chord)->key(SentKey::control(), KeyAction::Press).has_value());
    ASSERT_TRUE((*chord)->key(SentKey::shift(), KeyAction::Press).has_value());
    ASSERT_TRUE((*chord)->key(SentKey::letter(U'c'), KeyAction::Click).has_value());
    chord->reset();  // dropped with both held: both go up
    const auto shift = std::to_string(XKB_KEY_Shift_L), c = std::to_string(XKB_KEY_c);
    EXPECT_EQ(portal_->keys(),
              (std::vector<std::string>{"down " + ctrl, "down " + shift, "down " + c, "up " + c,
                                        "up " + shift, "up " + ctrl}));
    EXPECT_EQ(portal_->calls(), CONSENT) << "asked once only";
}

TEST_F(Portal, TheUsersRefusalIsAClearErrorAndIsNotAskedAgain) {
    portal_->set_start_answer(1);
    auto sender = platform::make_portal_key_sender(session_);
    ASSERT_FALSE(sender.has_value());
    EXPECT_EQ(sender.error(), "the user did not allow Kivo to type on this desktop");
    // The second attempt returns the same error without touching the bus, so calls() still holds
    // one consent.
    auto again = platform::make_portal_key_sender(session_);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), sender.error());
    EXPECT_EQ(portal_->calls(), CONSENT);
    EXPECT_TRUE(portal_->keys().empty());
}

TEST_F(Portal, ASessionTheDesktopClosedFailsClearlyAndTheNextTypingAsksAgain) {
    auto sender = platform::make_portal_key_sender(session_);
    ASSERT_TRUE(sender.has_value()) << sender.error();
    portal_->close_session();
    // The signal is on its way; the typing after it must see it.
    std::this_thread::sleep_for(200ms);
    // The sender made before the closure fails without typing anything.
    auto r = (*sender)->type_text("abc");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the desktop ended Kivo's permission to type");
    EXPECT_TRUE(portal_->keys().empty());

    // A sender made after the closure asks again, so calls() holds two consents in a row.
    auto next = platform::make_portal_key_sender(session_);
    ASSERT_TRUE(next.has_value()) << next.error();
    ASSERT_TRUE((*next)->type_text("ok").has_value());
    EXPECT_EQ(portal_->keys(), typed("ok"));
    auto expected = CONSENT;
    expected.insert(expected.end(), CONSENT.begin(), CONSENT.end());
    EXPECT_EQ(portal_->calls(), expected);
}

TEST_F(Portal, NoPortalOnTheBus) {
    portal_.reset();
    EXPECT_FALSE(session_->available());
    auto sender = platform::make_portal_key_sender(session_);
    ASSERT_FALSE(sender.has_value());
    // The error names the step that failed, the first call of the consent.
    EXPECT_NE(sender.error().find("remote-desktop portal (CreateSession)"), std::string::npos)
        << sender.error();
}

}  // namespace
}  // namespace kivo
