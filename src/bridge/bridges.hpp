// The bridge client: owns the two hidden bridge pages, knows when each is ready, hands out request
// identifiers, turns requests into relay calls evaluated in the right page, and routes the page's
// events back to whoever waits for them. Every request to the outside services goes through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/kind.hpp"
#include "core/endpoints.hpp"
#include "kit/clock.hpp"
#include "kit/sync.hpp"
#include "platform/shell.hpp"

namespace kivo::bridge {

class Bridges;

// A relayed web socket. Owning the handle owns the socket: destroying it closes the socket.
class BridgeSocket {
  public:
    BridgeSocket(BridgeSocket&& other) noexcept;
    BridgeSocket& operator=(BridgeSocket&& other) noexcept;
    BridgeSocket(const BridgeSocket&) = delete;
    BridgeSocket& operator=(const BridgeSocket&) = delete;
    ~BridgeSocket();

    std::uint64_t id() const { return id_; }
    BridgeKind kind() const { return kind_; }

    // Fire and forget; messages sent before the socket opens go out at the open, in order.
    void send_text(std::string_view text) const;
    void send_binary(std::span<const std::uint8_t> bytes) const;

    // The next event; nothing once the queue has ended (after Close). A reload of the page, or
    // the end of its web process, closes the socket; a page that just stops answering does not:
    // use a deadline.
    std::optional<SocketEvent> recv();
    RecvStatus recv_until(std::optional<TimePoint> deadline, std::optional<SocketEvent>& out);
    // The event queue itself, to wait on it together with other sources.
    Receiver<SocketEvent>& events() { return events_; }

  private:
    friend class Bridges;
    BridgeSocket(Bridges* owner, BridgeKind kind, std::uint64_t id, Receiver<SocketEvent> events)
        : owner_(owner), kind_(kind), id_(id), events_(std::move(events)) {}
    void close();

    Bridges* owner_ = nullptr;
    BridgeKind kind_ = BridgeKind::Claude;
    std::uint64_t id_ = 0;
    Receiver<SocketEvent> events_;
};

// A streamed fetch: Chunk events in order, then one Done; the queue ends after Done. Owning the
// handle owns the stream: destroying it aborts the stream (a job that returns early leaves no
// route behind and the page stops reading).
class BridgeStream {
  public:
    BridgeStream(BridgeStream&& other) noexcept;
    BridgeStream& operator=(BridgeStream&& other) noexcept;
    BridgeStream(const BridgeStream&) = delete;
    BridgeStream& operator=(const BridgeStream&) = delete;
    ~BridgeStream();

    std::uint64_t id() const { return id_; }
    BridgeKind kind() const { return kind_; }

    // Stops routing the stream and, unless it is over, asks the page to stop reading it. Events
    // queued before stay readable; then the queue ends.
    void abort();

    // The event queue, to read or to wait on together with other sources.
    Receiver<StreamEvent> events;

  private:
    friend class Bridges;
    BridgeStream(Bridges* owner, BridgeKind kind, std::uint64_t id, Receiver<StreamEvent> queue)
        : events(std::move(queue)), owner_(owner), kind_(kind), id_(id) {}

    Bridges* owner_ = nullptr;
    BridgeKind kind_ = BridgeKind::Claude;
    std::uint64_t id_ = 0;
};

// One per application, alive as long as any socket it handed out.
class Bridges {
  public:
    static constexpr Duration READY_TIMEOUT = std::chrono::seconds(20);
    // A page still not ready this long after a wait began is loaded again, once per wait: a load
    // whose answer never comes would otherwise leave the service unreachable until a restart.
    static constexpr Duration READY_RETRY_AFTER = std::chrono::seconds(8);
    static constexpr Duration FETCH_TIMEOUT = std::chrono::seconds(40);
    static constexpr Duration COOKIE_TIMEOUT = std::chrono::seconds(5);

    // `shell` may be null (no desktop): every page operation then fails.
    Bridges(std::shared_ptr<Shell> shell, const Endpoints& endpoints, Clock& clock);
    Bridges(const Bridges&) = delete;
    Bridges& operator=(const Bridges&) = delete;

    // The kind's hidden window: its start address and the relay script.
    WindowOptions page_options(BridgeKind kind) const;
    // Creates the kind's hidden window with the relay script unless it exists.
    std::expected<void, std::string> ensure_page(BridgeKind kind);
    // True once the page's current document reported "ready", within 20 s of the call; a page
    // not ready after 8 s is loaded again.
    bool wait_ready(BridgeKind kind);
    bool is_ready(BridgeKind kind) const;
    // Loads the start address again (new cookies). The old document's requests die with it, so
    // they end here at once (see page_gone).
    void reload_page(BridgeKind kind);
    // The page's document is gone (its web process ended): the page is not ready, and every
    // request it carried ends now, as a failure of its own kind: a socket with Close, a buffered
    // fetch or cookie read with the empty answer, a stream with Done and the empty response.
    // Returns how many requests ended. The page stays blank until reload_page.
    std::size_t page_gone(BridgeKind kind);
    // Runs one relay call (without the guard prefix) in the page; fire and forget, in order.
    // Down the shell's direct line to the page where it has one; otherwise calls made before the
    // shell gets round to them go to the page in one evaluation.
    void eval_in_page(BridgeKind kind, std::string_view call);

    std::optional<BridgeSocket> open_socket(BridgeKind kind, const std::string& url,
                                            const std::vector<std::string>& protocols);
    // Empty response (status 0) when the page is not ready or does not answer within 40 s.
    BridgeResponse fetch(BridgeKind kind, const std::string& url, const nlohmann::json& options);
    std::optional<BridgeStream> fetch_stream(BridgeKind kind, const std::string& url,
                                             const nlohmann::json& options);
    // Stops routing the stream and asks the page to stop reading it (BridgeStream::abort).
    void abort_stream(BridgeStream& stream);
    // The value of a cookie readable by page script; empty when absent or on time-out (5 s).
    std::string read_cookie(BridgeKind kind, const std::string& name);

    // Decodes and routes one event of the kind's page. Never fails; malformed events are dropped.
    void on_bridge_event(BridgeKind kind, const nlohmann::json& ev);
    // The `bridge_event` command: the calling window's label picks the page; other windows are
    // ignored.
    void on_window_event(std::string_view label, const nlohmann::json& ev);
    // Page-load notifications of every window. A bridge page whose new load starts is not ready
    // and ends its requests at once (the old document goes with their answers); until the new
    // document is committed, a "ready" can only come from the old one and is ignored.
    void on_page_load(std::string_view label, std::string_view url, PageLoad load);

    Clock& clock() const { return clock_; }

    // How many requests each routing table holds (diagnostics and tests: nothing may leak).
    struct RouteCounts {
        std::size_t sockets = 0;
        std::size_t pending = 0;
        std::size_t streams = 0;
        bool operator==(const RouteCounts&) const = default;
    };
    RouteCounts route_counts();

  private:
    friend class BridgeSocket;
    friend class BridgeStream;

    Watch<bool>& ready_flag(BridgeKind kind) {
        return kind == BridgeKind::Claude ? claude_ready_ : xai_ready_;
    }
    const Watch<bool>& ready_flag(BridgeKind kind) const {
        return kind == BridgeKind::Claude ? claude_ready_ : xai_ready_;
    }
    std::atomic<bool>& replacing(BridgeKind kind) {
        return kind == BridgeKind::Claude ? claude_replacing_ : xai_replacing_;
    }
    std::uint64_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
    // A binary frame for a socket of the page.
    void send_frame(BridgeKind kind, std::uint64_t id, std::span<const std::uint8_t> bytes);
    // Sends one call through `direct` (the shell's direct line) when it may and can, else queues
    // the text `call` makes for one evaluation with the calls queued beside it.
    void send_to_page(BridgeKind kind, const std::function<bool(const std::string&)>& direct,
                      const std::function<std::string()>& call);
    // Routes an event of the kind's page; a route of the other page is not its to end or feed.
    void route_socket_event(BridgeKind kind, std::uint64_t id, SocketEvent event);
    // Inserts a route while the page is ready (so a route never outlives the document it was
    // made for: page_gone clears the flag before it clears the tables); false when not ready.
    template <typename Table, typename S>
    bool add_route(std::mutex& mutex, Table& table, BridgeKind kind, std::uint64_t id, S sender);
    void forget_socket(std::uint64_t id);
    // Removes a stream's route; false when it had none left (the stream was over).
    bool forget_stream(std::uint64_t id);
    // The page's answer to a buffered fetch or cookie read, within `timeout`.
    std::optional<BridgeResponse> await_answer(BridgeKind kind, std::string_view call,
                                               std::uint64_t id, Duration timeout);

    const std::shared_ptr<Shell> shell_;
    Clock& clock_;
    const std::string claude_start_;
    const std::string xai_start_;
    const std::string script_;

    Watch<bool> claude_ready_{false};
    Watch<bool> xai_ready_{false};
    // A load of the page was asked for or began, and its new document is not committed yet.
    std::atomic<bool> claude_replacing_{false};
    std::atomic<bool> xai_replacing_{false};
    std::atomic<std::uint64_t> next_id_{1};

    // A request's way back, and the page that carries it.
    template <typename S>
    struct Route {
        BridgeKind kind;
        S sender;
    };

    // Each table has its own lock, held for one insert, remove or lookup-and-send. The only
    // nesting: pending_mutex_, then stream_mutex_ (a "fetch-done" looks in both); an insert
    // reads the ready flag (a leaf lock) under its table's lock.
    std::mutex socket_mutex_;
    std::map<std::uint64_t, Route<Sender<SocketEvent>>> socket_routes_;
    std::mutex pending_mutex_;
    std::map<std::uint64_t, Route<OneShotSender<BridgeResponse>>> pending_;
    // Calls waiting for the UI thread, per page; one flush is posted for all of them.
    struct QueuedCalls {
        std::mutex mutex;
        std::vector<std::string> calls;
        bool flush_posted = false;
    };
    const std::shared_ptr<QueuedCalls> claude_calls_ = std::make_shared<QueuedCalls>();
    const std::shared_ptr<QueuedCalls> xai_calls_ = std::make_shared<QueuedCalls>();
    std::mutex stream_mutex_;
    std::map<std::uint64_t, Route<Sender<StreamEvent>>> stream_routes_;
};

}  // namespace kivo::bridge
