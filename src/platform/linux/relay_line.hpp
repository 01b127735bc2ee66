// The direct line between the program and a bridge page's web process: one end of a socket pair,
// carrying length-prefixed records, watched by the default GLib main context (the main thread's).
// The relay calls of the bridge client go down it from any thread without waiting for the UI
// thread or WebKit's own messages; the relay's events come back up it. Both sides use this file:
// the program (GtkShell) and the web-process extension that owns the page end.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::platform {

// The user message a page of the extension sends to its view to ask for its line; the view
// answers bridge pages with RELAY_LINE_ATTACH and one file descriptor, other pages with nothing.
inline constexpr const char* RELAY_LINE_HELLO = "kivo-relay-hello";
inline constexpr const char* RELAY_LINE_ATTACH = "kivo-relay-attach";
// The function the extension defines in the bridge world of a page that has its line: the relay
// hands it each event as JSON text.
inline constexpr const char* RELAY_LINE_HOOK = "__kivoLine";
// Larger records end the line: more than the largest page message the shell takes in.
inline constexpr std::size_t MAX_RELAY_RECORD = 17 * 1024 * 1024;
// What may wait unsent for a page that stopped reading before the line is given up.
inline constexpr std::size_t MAX_RELAY_BACKLOG = 64 * 1024 * 1024;

// The records. Down (program to page): a call of a method of an object of the bridge world with
// JSON arguments and, optionally, bytes handed over as a Uint8Array after them. Up (page to
// program): a page message as JSON text.
struct RelayRecord {
    enum class Type : char { Call = 'C', Event = 'E' } type = Type::Call;
    std::string text;  // Event: the message; Call: the JSON array of arguments
    std::string object;
    std::string method;
    std::optional<std::string> bytes;  // Call only
};
std::string encode_relay_record(const RelayRecord& record);
// Nothing for a record of no known type or with missing parts.
std::optional<RelayRecord> decode_relay_record(std::string_view payload);
// A call record straight from its parts (the frame path: no copies beyond the record itself).
std::string encode_relay_call(std::string_view object, std::string_view method,
                              std::string_view args_json,
                              std::optional<std::span<const std::uint8_t>> bytes);

class RelayLine : public std::enable_shared_from_this<RelayLine> {
  public:
    using OnRecord = std::function<void(std::string_view payload)>;
    using OnClosed = std::function<void()>;

    // Takes `fd` (made non-blocking here) and watches it on the default main context.
    // `on_record` and `on_closed` run on the thread that runs it; `on_closed` once, when the peer
    // hangs up, sends garbage or stops reading for too long.
    static std::shared_ptr<RelayLine> open(int fd, OnRecord on_record, OnClosed on_closed);
    ~RelayLine();
    RelayLine(const RelayLine&) = delete;
    RelayLine& operator=(const RelayLine&) = delete;

    // Any thread. Records go out in the order of the calls. False once the line is closed or
    // given up (the record is not sent).
    bool send(std::string_view payload);
    bool is_open() const;
    // On the main-loop thread: stops watching and closes the socket. `on_closed` is not called.
    void close();

  private:
    RelayLine(int fd, OnRecord on_record, OnClosed on_closed);
    static int on_readable(int fd, GIOCondition condition, void* self);
    static int on_writable(int fd, GIOCondition condition, void* self);
    bool write_pending_locked();
    void fail();

    int fd_ = -1;
    OnRecord on_record_;
    OnClosed on_closed_;
    std::string in_;
    GSource* in_source_ = nullptr;

    mutable std::mutex out_mutex_;
    std::string out_;                // bytes not yet taken by the socket
    GSource* out_source_ = nullptr;  // watches for room while out_ is not empty
    bool broken_ = false;            // set by a writer that gave up; the loop thread closes
    bool closed_ = false;
};

}  // namespace kivo::platform
