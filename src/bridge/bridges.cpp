#include "bridge/bridges.hpp"

#include <type_traits>

#include "bridge/relay_calls.hpp"
#include "kit/debug_log.hpp"
#include "kit/url.hpp"

namespace kivo::bridge {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// BridgeSocket

BridgeSocket::BridgeSocket(BridgeSocket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      kind_(other.kind_),
      id_(other.id_),
      events_(std::move(other.events_)) {}

BridgeSocket& BridgeSocket::operator=(BridgeSocket&& other) noexcept {
    if (this != &other) {
        close();
        owner_ = std::exchange(other.owner_, nullptr);
        kind_ = other.kind_;
        id_ = other.id_;
        events_ = std::move(other.events_);
    }
    return *this;
}

BridgeSocket::~BridgeSocket() {
    close();
}

void BridgeSocket::close() {
    if (owner_ == nullptr) return;
    // Whether or not the page still has the socket: an unknown identifier is ignored there.
    owner_->forget_socket(id_);
    owner_->eval_in_page(kind_, ws_close_call(id_));
    owner_ = nullptr;
    events_.close();
}

void BridgeSocket::send_text(std::string_view text) const {
    if (owner_ != nullptr) owner_->eval_in_page(kind_, ws_send_text_call(id_, text));
}

void BridgeSocket::send_binary(std::span<const std::uint8_t> bytes) const {
    if (owner_ != nullptr) owner_->send_frame(kind_, id_, bytes);
}

std::optional<SocketEvent> BridgeSocket::recv() {
    std::optional<SocketEvent> out;
    recv_until(std::nullopt, out);
    return out;
}

RecvStatus BridgeSocket::recv_until(std::optional<TimePoint> deadline,
                                    std::optional<SocketEvent>& out) {
    if (owner_ == nullptr) return RecvStatus::Closed;
    return events_.recv_until(owner_->clock(), deadline, out);
}

// ---------------------------------------------------------------------------------------------
// BridgeStream

BridgeStream::BridgeStream(BridgeStream&& other) noexcept
    : events(std::move(other.events)),
      owner_(std::exchange(other.owner_, nullptr)),
      kind_(other.kind_),
      id_(other.id_) {}

BridgeStream& BridgeStream::operator=(BridgeStream&& other) noexcept {
    if (this != &other) {
        abort();
        events = std::move(other.events);
        owner_ = std::exchange(other.owner_, nullptr);
        kind_ = other.kind_;
        id_ = other.id_;
    }
    return *this;
}

BridgeStream::~BridgeStream() {
    abort();
}

void BridgeStream::abort() {
    if (owner_ == nullptr) return;
    if (owner_->forget_stream(id_)) owner_->eval_in_page(kind_, abort_call(id_));
    owner_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Bridges: pages

Bridges::Bridges(std::shared_ptr<Shell> shell, const Endpoints& endpoints, Clock& clock)
    : shell_(std::move(shell)),
      clock_(clock),
      claude_start_(start_address(endpoints, BridgeKind::Claude)),
      xai_start_(start_address(endpoints, BridgeKind::Xai)),
      script_(bridge_script(endpoints)) {}

WindowOptions Bridges::page_options(BridgeKind kind) const {
    WindowOptions options;
    options.label = std::string(window_label(kind));
    options.url = kind == BridgeKind::Claude ? claude_start_ : xai_start_;
    options.title = "Kivo";
    options.visible = false;
    options.focus = false;
    options.skip_taskbar = true;
    options.kind = WindowOptions::Kind::Bridge;
    options.init_scripts = {script_};
    return options;
}

std::expected<void, std::string> Bridges::ensure_page(BridgeKind kind) {
    if (!shell_) return std::unexpected("no desktop shell");
    std::string label(window_label(kind));
    if (shell_->has_window(label)) return {};
    // A closed window's last "ready" says nothing about the new one.
    ready_flag(kind).set(false);
    auto created = shell_->create_window(page_options(kind));
    // Two jobs may have raced to create it: the window being there is what counts.
    if (!created && shell_->has_window(label)) return {};
    return created;
}

bool Bridges::wait_ready(BridgeKind kind) {
    const auto start = clock_.now();
    const auto deadline = start + READY_TIMEOUT;
    if (!ensure_page(kind)) return false;
    auto watcher = ready_flag(kind).subscribe();
    bool retried = false;
    for (;;) {
        if (watcher.borrow_and_mark()) return true;
        const auto until = retried ? deadline : start + READY_RETRY_AFTER;
        if (watcher.changed(clock_, until)) continue;
        if (retried) return false;
        retried = true;
        if (!is_ready(kind)) {
            debug_log(std::string("bridge ") + std::string(log_name(kind)) +
                      ": not ready after 8 s, loading the page again");
            reload_page(kind);
        }
    }
}

bool Bridges::is_ready(BridgeKind kind) const {
    return ready_flag(kind).get();
}

void Bridges::reload_page(BridgeKind kind) {
    if (!shell_) return;
    std::string label(window_label(kind));
    if (!shell_->has_window(label)) return;
    // The new document knows nothing of the old one's sockets and streams: rather than leave
    // their callers waiting for their own time-outs, end them now. Whatever the old document
    // still says (a late "ready") no longer counts.
    replacing(kind).store(true);
    page_gone(kind);
    shell_->navigate(label, kind == BridgeKind::Claude ? claude_start_ : xai_start_);
}

std::size_t Bridges::page_gone(BridgeKind kind) {
    // First the flag: a request that takes its route after this finds the page not ready.
    ready_flag(kind).set(false);
    // Taken out under each table's lock, ended outside it.
    auto take = [kind](std::mutex& mutex, auto& table) {
        std::vector<typename std::remove_reference_t<decltype(table)>::mapped_type> taken;
        std::lock_guard lock(mutex);
        for (auto it = table.begin(); it != table.end();) {
            if (it->second.kind == kind) {
                taken.push_back(std::move(it->second));
                it = table.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    };
    auto sockets = take(socket_mutex_, socket_routes_);
    auto pending = take(pending_mutex_, pending_);
    auto streams = take(stream_mutex_, stream_routes_);
    // Calls still waiting for the UI thread were meant for the document that is gone; run in the
    // next one, they would start requests that nobody waits for.
    {
        auto queue = kind == BridgeKind::Claude ? claude_calls_ : xai_calls_;
        std::lock_guard lock(queue->mutex);
        queue->calls.clear();
    }
    // Dropping each sender after its last event ends the caller's queue.
    for (auto& route : sockets) route.sender.send(SocketEvent{SocketEvent::Type::Close, {}});
    for (auto& route : pending) route.sender.send(BridgeResponse{});
    for (auto& route : streams)
        route.sender.send(StreamEvent{StreamEvent::Type::Done, {}, BridgeResponse{}});
    return sockets.size() + pending.size() + streams.size();
}

void Bridges::eval_in_page(BridgeKind kind, std::string_view call) {
    send_to_page(
        kind,
        [&](const std::string& label) {
            auto parts = call_parts(call);
            return parts && shell_->relay_call(label, RELAY_OBJECT, parts->method, parts->args_json,
                                               std::nullopt);
        },
        [&] { return std::string(call); });
}

void Bridges::send_frame(BridgeKind kind, std::uint64_t id, std::span<const std::uint8_t> bytes) {
    // Down the direct line the bytes go as they are; only an evaluation needs them in base64.
    send_to_page(
        kind,
        [&](const std::string& label) {
            return shell_->relay_call(label, RELAY_OBJECT, "wsSend", ws_send_binary_args(id),
                                      bytes);
        },
        [&] { return ws_send_binary_call(id, bytes); });
}

void Bridges::send_to_page(BridgeKind kind, const std::function<bool(const std::string&)>& direct,
                           const std::function<std::string()>& call) {
    // The shell's direct line to the page (where it has one) skips the UI thread and WebKit's
    // messages: one socket write per call. Without one, the shell runs evaluations in the order
    // they were posted, in the bridge world of the page, and drops those for a window that does
    // not exist; calls that pile up while the UI thread is busy (audio frames behind a page load)
    // become one evaluation: one round trip to the web process instead of one each.
    if (!shell_) return;
    auto queue = kind == BridgeKind::Claude ? claude_calls_ : xai_calls_;
    const std::string label(window_label(kind));
    {
        std::lock_guard lock(queue->mutex);
        // The line only while no call waits for the UI thread, so that calls keep their order.
        if (queue->calls.empty() && !queue->flush_posted && direct(label)) return;
        queue->calls.push_back(call());
        if (queue->flush_posted) return;
        queue->flush_posted = true;
    }
    shell_->post([shell = shell_, queue, label] {
        std::vector<std::string> calls;
        {
            std::lock_guard lock(queue->mutex);
            calls.swap(queue->calls);
            queue->flush_posted = false;
        }
        if (!calls.empty()) shell->eval(label, calls_script(calls));
    });
}

void Bridges::on_page_load(std::string_view label, std::string_view url, PageLoad load) {
    auto kind = kind_from_label(label);
    if (!kind) return;
    std::string line = "bridge page ";
    line += load == PageLoad::Started ? "Started " : "Finished ";
    line += address_for_log(url);
    if (load != PageLoad::Committed) debug_log(line);
    switch (load) {
        case PageLoad::Started:
            // The old document's requests end with it, at once; readiness comes only from the
            // new document's "ready".
            replacing(*kind).store(true);
            if (const std::size_t ended = page_gone(*kind))
                debug_log("bridge " + std::string(log_name(*kind)) +
                          ": requests ended by a new load: " + std::to_string(ended));
            return;
        case PageLoad::Committed:
            replacing(*kind).store(false);
            return;
        case PageLoad::Finished:
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Bridges: requests

template <typename Table, typename S>
bool Bridges::add_route(std::mutex& mutex, Table& table, BridgeKind kind, std::uint64_t id,
                        S sender) {
    std::lock_guard lock(mutex);
    // The page went away since wait_ready: the call would go to no document.
    if (!is_ready(kind)) return false;
    table.insert_or_assign(id, Route<S>{kind, std::move(sender)});
    return true;
}

std::optional<BridgeSocket> Bridges::open_socket(BridgeKind kind, const std::string& url,
                                                 const std::vector<std::string>& protocols) {
    if (!wait_ready(kind)) return std::nullopt;
    auto id = next_id();
    auto [tx, rx] = make_channel<SocketEvent>();
    if (!add_route(socket_mutex_, socket_routes_, kind, id, std::move(tx))) return std::nullopt;
    eval_in_page(kind, ws_open_call(id, url, protocols));
    return BridgeSocket(this, kind, id, std::move(rx));
}

void Bridges::forget_socket(std::uint64_t id) {
    std::optional<Sender<SocketEvent>> route;  // dropped outside the lock
    std::lock_guard lock(socket_mutex_);
    if (auto it = socket_routes_.find(id); it != socket_routes_.end()) {
        route = std::move(it->second.sender);
        socket_routes_.erase(it);
    }
}

std::optional<BridgeResponse> Bridges::await_answer(BridgeKind kind, std::string_view call,
                                                    std::uint64_t id, Duration timeout) {
    auto [tx, rx] = make_oneshot<BridgeResponse>();
    if (!add_route(pending_mutex_, pending_, kind, id, std::move(tx))) return std::nullopt;
    eval_in_page(kind, call);
    std::optional<BridgeResponse> answer;
    if (rx.recv_until(clock_, clock_.now() + timeout, answer) == RecvStatus::Value) return answer;
    // Gave up: a late answer finds no route and is dropped.
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    return std::nullopt;
}

BridgeResponse Bridges::fetch(BridgeKind kind, const std::string& url, const json& options) {
    if (!wait_ready(kind)) return {};
    auto id = next_id();
    return await_answer(kind, fetch_call(id, url, options, false), id, FETCH_TIMEOUT)
        .value_or(BridgeResponse{});
}

std::optional<BridgeStream> Bridges::fetch_stream(BridgeKind kind, const std::string& url,
                                                  const json& options) {
    if (!wait_ready(kind)) return std::nullopt;
    auto id = next_id();
    auto [tx, rx] = make_channel<StreamEvent>();
    if (!add_route(stream_mutex_, stream_routes_, kind, id, std::move(tx))) return std::nullopt;
    eval_in_page(kind, fetch_call(id, url, options, true));
    return BridgeStream(this, kind, id, std::move(rx));
}

void Bridges::abort_stream(BridgeStream& stream) {
    stream.abort();
}

bool Bridges::forget_stream(std::uint64_t id) {
    std::optional<Sender<StreamEvent>> route;  // dropped outside the lock: the queue ends
    std::lock_guard lock(stream_mutex_);
    auto it = stream_routes_.find(id);
    if (it == stream_routes_.end()) return false;
    route = std::move(it->second.sender);
    stream_routes_.erase(it);
    return true;
}

std::string Bridges::read_cookie(BridgeKind kind, const std::string& name) {
    if (!wait_ready(kind)) return {};
    auto id = next_id();
    auto answer = await_answer(kind, cookie_call(id, name), id, COOKIE_TIMEOUT);
    return answer ? std::move(answer->body) : std::string();
}

Bridges::RouteCounts Bridges::route_counts() {
    RouteCounts counts;
    {
        std::lock_guard lock(socket_mutex_);
        counts.sockets = socket_routes_.size();
    }
    {
        std::lock_guard lock(pending_mutex_);
        counts.pending = pending_.size();
    }
    std::lock_guard lock(stream_mutex_);
    counts.streams = stream_routes_.size();
    return counts;
}

// ---------------------------------------------------------------------------------------------
// Bridges: events from the pages

void Bridges::route_socket_event(BridgeKind kind, std::uint64_t id, SocketEvent event) {
    std::lock_guard lock(socket_mutex_);
    if (auto it = socket_routes_.find(id); it != socket_routes_.end() && it->second.kind == kind)
        it->second.sender.send(std::move(event));
}

void Bridges::on_window_event(std::string_view label, const json& ev) {
    if (auto kind = kind_from_label(label)) on_bridge_event(*kind, ev);
}

void Bridges::on_bridge_event(BridgeKind kind, const json& ev) {
    RelayEvent e = decode_event(ev);
    switch (e.type) {
        case RelayEvent::Type::Ready: {
            if (replacing(kind).load()) {
                debug_log("bridge " + std::string(log_name(kind)) +
                          ": ready from the document being replaced, ignored");
                return;
            }
            // The ready line stays the same whichever way the page reports: start-up benchmarks
            // and tests wait for it. Which way it took is a line of its own.
            const std::string name(log_name(kind));
            debug_log("bridge " + name + " ready");
            const auto it = ev.find("line");
            debug_log("bridge " + name + " reports over " +
                      (it != ev.end() && *it == true ? "its direct line" : "page messages"));
            ready_flag(kind).set(true);
            return;
        }
        case RelayEvent::Type::WsOpen:
            route_socket_event(kind, e.id, SocketEvent{SocketEvent::Type::Open, {}});
            return;
        case RelayEvent::Type::WsMsg:
            route_socket_event(kind, e.id, SocketEvent{SocketEvent::Type::Msg, std::move(e.text)});
            return;
        case RelayEvent::Type::WsClose: {
            std::optional<Sender<SocketEvent>> route;
            {
                std::lock_guard lock(socket_mutex_);
                if (auto it = socket_routes_.find(e.id);
                    it != socket_routes_.end() && it->second.kind == kind) {
                    route = std::move(it->second.sender);
                    socket_routes_.erase(it);
                }
            }
            // Dropping the last sender ends the socket's queue after Close.
            if (route) route->send(SocketEvent{SocketEvent::Type::Close, {}});
            return;
        }
        case RelayEvent::Type::FetchDone: {
            std::optional<Sender<StreamEvent>> stream;
            {
                std::lock_guard pending_lock(pending_mutex_);
                if (auto it = pending_.find(e.id); it != pending_.end()) {
                    if (it->second.kind != kind) return;
                    it->second.sender.send(std::move(e.response));
                    pending_.erase(it);
                    return;
                }
                std::lock_guard stream_lock(stream_mutex_);
                if (auto it = stream_routes_.find(e.id);
                    it != stream_routes_.end() && it->second.kind == kind) {
                    stream = std::move(it->second.sender);
                    stream_routes_.erase(it);
                }
            }
            if (stream) {
                StreamEvent done{StreamEvent::Type::Done, {}, std::move(e.response)};
                stream->send(std::move(done));
            }
            return;
        }
        case RelayEvent::Type::FetchChunk: {
            std::lock_guard lock(stream_mutex_);
            if (auto it = stream_routes_.find(e.id);
                it != stream_routes_.end() && it->second.kind == kind)
                it->second.sender.send(
                    StreamEvent{StreamEvent::Type::Chunk, std::move(e.bytes), {}});
            return;
        }
        case RelayEvent::Type::BadChunk:
        case RelayEvent::Type::Other:
            return;
    }
}

}  // namespace kivo::bridge
