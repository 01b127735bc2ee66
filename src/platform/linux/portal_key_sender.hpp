// The KeySender port through the desktop's remote-desktop portal (GNOME, KDE Plasma): the desktop
// asks the user once whether Kivo may control the keyboard, and then types keysyms for it, so
// any character arrives whatever the layout. One portal session serves the whole run; the user is
// asked again only when the desktop closed it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/key_sender.hpp"
#include "platform/linux/held_modifiers.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace kivo::platform {

// How long the desktop may take to answer, the user's consent included.
inline constexpr std::chrono::seconds PORTAL_ANSWER_TIMEOUT{60};

class PortalSession {
  public:
    // `bus`: the session bus the portal is on (a reference is taken).
    explicit PortalSession(GDBusConnection* bus,
                           std::chrono::milliseconds answer_timeout = PORTAL_ANSWER_TIMEOUT);
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Whether the bus has a portal with the remote-desktop interface.
    bool available();
    // Starts the session unless it runs: the desktop asks the user the first time. Once the user
    // said no, every later call fails at once with the same answer: they are asked once a run.
    std::expected<void, std::string> start();
    // A key by its keysym, pressed or released, in the running session.
    std::expected<void, std::string> keysym(std::uint32_t sym, bool down);

  private:
    std::expected<std::string, std::string> request(const char* method, GVariant* args,
                                                    const std::string& token, GVariant** results);
    void drain();  // handles signals already in, the session's Closed among them
    std::string next_token();

    std::mutex mutex_;
    GDBusConnection* bus_;
    GMainContext* context_;
    std::chrono::milliseconds timeout_;
    std::string session_;  // the running session's object path, "" when none
    unsigned closed_watch_ = 0;
    unsigned tokens_ = 0;
    bool refused_ = false;
};

// A sender for one typing or chord, working through `session` (kept alive by the sender).
// `modifiers`: what the evdev listener sees the keyboards hold; without it that is unknown.
std::expected<std::unique_ptr<KeySender>, std::string> make_portal_key_sender(
    std::shared_ptr<PortalSession> session, std::shared_ptr<const HeldModifiers> modifiers = {});

}  // namespace kivo::platform
