// The bridge client against a fake shell and a manual clock: pages, readiness, identifiers,
// routing, time-outs and the end of every route.
#include "bridge/bridges.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "support/fake_shell.hpp"
#include "support/manual_clock.hpp"
#include "support/relay_script.hpp"
#include "support/temp_dir.hpp"

namespace kivo::bridge {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeShell;
using test::ManualClock;

// A relay call as the page would see it.
struct Call {
    std::string name;
    std::uint64_t id = 0;
};

std::optional<Call> parse_call(const std::string& script) {
    // Static, so the pattern is compiled once and shared by every hook call, including calls from
    // the sender threads.
    static const std::regex re(R"(^window\.__kivo && window\.__kivo\.(\w+)\((\d+))");
    std::smatch m;
    if (!std::regex_search(script, m, re)) return std::nullopt;
    return Call{m[1], std::stoull(m[2])};
}

// Polls the future without blocking, so a test can assert that a waiter is still stuck while the
// manual clock stands still; waiting on it would hang the test instead.
template <typename T>
bool finished(std::future<T>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// Each test gets a fresh fake shell, a manual clock and a Bridges built over them, so request
// identifiers start again from one and no route or ready flag carries over between tests.
class BridgesTest : public ::testing::Test {
  protected:
    BridgesTest() {
        // The two origins differ in host and port, so tests can tell from a window's URL or init
        // script which page it belongs to.
        endpoints.speech_origin = "https://speech.localhost:9001";
        endpoints.voice_console_origin = "https://console.voice.localhost:9002";
        // Members are built in declaration order, so the shell and clock exist here; the endpoints
        // must be filled in before this line because Bridges receives them at construction.
        bridges = std::make_unique<Bridges>(shell, endpoints, clock);
    }

    // Delivers a page event as that page's bridge would, so tests can answer or forge relay calls
    // per page.
    void event(BridgeKind kind, json ev) { bridges->on_bridge_event(kind, ev); }
    // The page's new document takes over.
    void commit(BridgeKind kind) {
        // Reports that the page's start document has been committed; as the log test shows, a
        // ready event before this is treated as coming from the document being replaced and is
        // ignored.
        bridges->on_page_load(window_label(kind), start_address(endpoints, kind),
                              PageLoad::Committed);
    }
    // A new document of the page reports ready.
    void make_ready(BridgeKind kind) {
        // The order is needed: the window must exist, then its new document commits, and only then
        // does its ready count.
        ASSERT_TRUE(bridges->ensure_page(kind));
        commit(kind);
        event(kind, {{"t", "ready"}});
    }
    // Answers every buffered fetch and cookie read at once, with the identifier as the body.
    void answer_everything() {
        // Answers a fetch or cookie call during its own evaluation, so a blocking request returns
        // at once; the body is the request's identifier, which is how tests check which identifier
        // each request got.
        shell->set_eval_hook(
            test::per_relay_call([this](const std::string& label, const std::string& script) {
                auto call = parse_call(script);
                // Streaming fetches pass true as their last argument, as the script checked in the
                // stream test shows, so the ", true)" test leaves them unanswered; cookie calls
                // never end that way.
                if (call && (call->name == "fetch" || call->name == "cookie") &&
                    script.find(", true)") == std::string::npos)
                    event(kind_from_label(label).value(), {{"t", "fetch-done"},
                                                           {"id", call->id},
                                                           {"status", 200},
                                                           {"ct", "text/plain"},
                                                           {"cf", false},
                                                           {"body", std::to_string(call->id)}});
            }));
    }

    // Shared so the fixture keeps its own handle for inspecting recorded calls and windows while
    // Bridges uses the shell.
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    // Time moves only when a test calls advance, so every time-out below is reached exactly and
    // never by chance.
    ManualClock clock;
    Endpoints endpoints;
    // Declared last, so it is destroyed first, while the shell, clock and endpoints it was given
    // are still alive.
    std::unique_ptr<Bridges> bridges;
};

TEST_F(BridgesTest, EnsurePageCreatesOneHiddenBridgeWindowWithTheRelay) {
    // The second call for the same page must reuse its window: two pages give exactly two created
    // windows.
    ASSERT_TRUE(bridges->ensure_page(BridgeKind::Xai));
    ASSERT_TRUE(bridges->ensure_page(BridgeKind::Xai));
    ASSERT_TRUE(bridges->ensure_page(BridgeKind::Claude));
    auto created = shell->calls("create_window");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].label, "bridge-xai");
    const auto w = shell->window("bridge-xai").value();
    EXPECT_EQ(w.url, "https://console.voice.localhost:9002/robots.txt");
    EXPECT_EQ(w.title, "Kivo");
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.focus);
    EXPECT_EQ(w.kind, WindowOptions::Kind::Bridge);
    ASSERT_EQ(w.init_scripts.size(), 1u);
    // The init script names the page's host alone, without scheme or port, as a quoted string.
    EXPECT_NE(w.init_scripts[0].find("\"console.voice.localhost\""), std::string::npos);
    EXPECT_EQ(created[1].label, "bridge-claude");
    EXPECT_EQ(shell->window("bridge-claude").value().url,
              "https://speech.localhost:9001/robots.txt");
}

TEST_F(BridgesTest, WithoutAWindowEveryRequestFailsAtOnce) {
    // Every window creation now fails with this message, which ensure_page passes back as its
    // error.
    shell->fail_every_window("no display");
    EXPECT_EQ(bridges->ensure_page(BridgeKind::Claude).error(), "no display");
    // No waiting at all: the manual clock never moves here.
    EXPECT_FALSE(bridges->wait_ready(BridgeKind::Claude));
    // Each request kind fails with its own empty value: a default response, no socket, no stream,
    // an empty cookie.
    EXPECT_EQ(bridges->fetch(BridgeKind::Claude, "https://x/", json::object()), BridgeResponse{});
    EXPECT_FALSE(bridges->open_socket(BridgeKind::Claude, "wss://x/", {}));
    EXPECT_FALSE(bridges->fetch_stream(BridgeKind::Claude, "https://x/", json::object()));
    EXPECT_EQ(bridges->read_cookie(BridgeKind::Claude, "a"), "");

    // With no shell at all, every call returns its failure, and reload and eval do nothing rather
    // than crash.
    Bridges headless(nullptr, endpoints, clock);
    EXPECT_FALSE(headless.ensure_page(BridgeKind::Xai));
    EXPECT_FALSE(headless.wait_ready(BridgeKind::Xai));
    headless.reload_page(BridgeKind::Xai);
    headless.eval_in_page(BridgeKind::Xai, "abort(1)");
}

TEST_F(BridgesTest, WaitReadyLoadsAStalledPageAgainOnceAndGivesUpAfterTwentySeconds) {
    // wait_ready blocks, so it runs on its own thread while this thread drives the clock.
    auto waiting =
        std::async(std::launch::async, [&] { return bridges->wait_ready(BridgeKind::Claude); });
    // Advancing before the waiter has started its timed wait could let the time pass unseen; this
    // blocks until one waiter is registered.
    clock.wait_for_timed_waiters(1);
    // The page is loaded again only once the full eight seconds have passed; one millisecond
    // short, nothing has been navigated.
    clock.advance(8s - 1ms);
    EXPECT_TRUE(shell->calls("navigate").empty());
    clock.advance(1ms);
    // After the reload the waiter registers a new timed wait; waiting for it also ensures the
    // navigation has been recorded before it is checked.
    clock.wait_for_timed_waiters(1);
    ASSERT_EQ(shell->calls("navigate").size(), 1u);
    EXPECT_EQ(shell->calls("navigate")[0].label, "bridge-claude");
    // Eight seconds plus twelve seconds less one millisecond: the twenty-second limit has not yet
    // been reached.
    clock.advance(12s - 1ms);
    EXPECT_FALSE(finished(waiting));
    clock.advance(1ms);
    EXPECT_FALSE(waiting.get());
    // The whole wait reloads the page only the one time.
    EXPECT_EQ(shell->calls("navigate").size(), 1u);
}

TEST_F(BridgesTest, WaitReadyEndsWhenTheReloadedPageIsReady) {
    auto waiting =
        std::async(std::launch::async, [&] { return bridges->wait_ready(BridgeKind::Claude); });
    clock.wait_for_timed_waiters(1);
    clock.advance(8s);
    clock.wait_for_timed_waiters(1);
    commit(BridgeKind::Claude);
    // Reporting through the window label rather than the page kind reaches the same page and ends
    // the wait.
    bridges->on_window_event("bridge-claude", {{"t", "ready"}});
    EXPECT_TRUE(waiting.get());
}

TEST_F(BridgesTest, WaitReadyEndsWithTheReadyEvent) {
    auto waiting =
        std::async(std::launch::async, [&] { return bridges->wait_ready(BridgeKind::Claude); });
    clock.wait_for_timed_waiters(1);
    // Another page's ready, and a load start of the page itself, do not end the wait.
    event(BridgeKind::Xai, {{"t", "ready"}});
    // A page that is only starting to load is not ready; the wait goes on.
    bridges->on_page_load("bridge-claude", "https://speech.localhost:9001/robots.txt",
                          PageLoad::Started);
    EXPECT_FALSE(finished(waiting));
    commit(BridgeKind::Claude);
    bridges->on_window_event("bridge-claude", {{"t", "ready"}});
    EXPECT_TRUE(waiting.get());
    // Already ready: true at once, without the clock moving.
    EXPECT_TRUE(bridges->wait_ready(BridgeKind::Claude));
}

TEST_F(BridgesTest, ReadyFlagsBelongToOnePageEach) {
    make_ready(BridgeKind::Claude);
    EXPECT_TRUE(bridges->is_ready(BridgeKind::Claude));
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Xai));

    // Other windows' events and loads change nothing.
    bridges->on_window_event("main", {{"t", "ready"}});
    bridges->on_window_event("login-grok", {{"t", "ready"}});
    bridges->on_page_load("login-claude", "https://speech.localhost:9001/login", PageLoad::Started);
    bridges->on_page_load("bridge-xai", "https://x/", PageLoad::Started);
    EXPECT_TRUE(bridges->is_ready(BridgeKind::Claude));
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Xai));

    // A finished load does not make a page ready; a started one makes it not ready.
    bridges->on_page_load("bridge-xai", "https://x/", PageLoad::Finished);
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Xai));
    // A started load clears the ready flag of a page that was ready.
    bridges->on_page_load("bridge-claude", "https://x/", PageLoad::Started);
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Claude));
}

TEST_F(BridgesTest, AClosedWindowIsRecreatedAndAwaitedAgain) {
    make_ready(BridgeKind::Xai);
    // The window is gone, so the next wait must create it again before it waits.
    shell->close("bridge-xai");
    auto waiting =
        std::async(std::launch::async, [&] { return bridges->wait_ready(BridgeKind::Xai); });
    clock.wait_for_timed_waiters(1);
    EXPECT_EQ(shell->calls("create_window").size(), 2u);
    EXPECT_FALSE(finished(waiting));
    // The recreated window's ready ends the wait here without a commit report first.
    event(BridgeKind::Xai, {{"t", "ready"}});
    EXPECT_TRUE(waiting.get());
}

TEST_F(BridgesTest, ReloadNavigatesAnExistingPageOnlyAndEndsItsRequests) {
    // With no window yet there is nothing to reload, so no navigation is made.
    bridges->reload_page(BridgeKind::Claude);
    EXPECT_TRUE(shell->calls("navigate").empty());
    make_ready(BridgeKind::Claude);
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://a/", {});
    ASSERT_TRUE(socket);
    bridges->reload_page(BridgeKind::Claude);
    // The reload clears readiness at once, before the page reports any load.
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Claude));
    const auto navigations = shell->calls("navigate");
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0].label, "bridge-claude");
    EXPECT_EQ(navigations[0].args["url"], "https://speech.localhost:9001/robots.txt");
    // The new document never reports on the old one's socket: it is closed here, at once.
    std::optional<SocketEvent> e;
    // A deadline of now makes this a poll: the close is already queued, and after it the socket
    // reports Closed, meaning nothing more will ever come, not merely Timeout.
    ASSERT_EQ(socket->recv_until(clock.now(), e), RecvStatus::Value);
    EXPECT_EQ(e->type, SocketEvent::Type::Close);
    EXPECT_EQ(socket->recv_until(clock.now(), e), RecvStatus::Closed);
}

// The page's web process ended: every request of that page ends at once, each as the failure of
// its own kind, without any time-out; the other page and its requests carry on.
TEST_F(BridgesTest, AGonePageEndsItsOwnRequestsAtOnce) {
    make_ready(BridgeKind::Claude);
    make_ready(BridgeKind::Xai);
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://a/", {});
    auto stream = bridges->fetch_stream(BridgeKind::Claude, "https://a/", json::object());
    auto other_socket = bridges->open_socket(BridgeKind::Xai, "wss://b/", {});
    auto other_stream = bridges->fetch_stream(BridgeKind::Xai, "https://b/", json::object());
    // Each page has one socket and one stream, and two blocking requests are added below, giving
    // two of each kind of route.
    ASSERT_TRUE(socket && stream && other_socket && other_stream);
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Claude, "https://a/", json::object());
    });
    auto reading = std::async(std::launch::async, [&] {
        return bridges->read_cookie(BridgeKind::Claude, "lastActiveOrg");
    });
    // Both blocking calls must have registered their timed waits before the page goes, or
    // page_gone could run before their routes exist.
    clock.wait_for_timed_waiters(2);
    event(BridgeKind::Claude, {{"t", "ws-open"}, {"id", socket->id()}});
    event(BridgeKind::Claude, {{"t", "fetch-chunk"}, {"id", stream->id()}, {"b64", "AA=="}});
    // The counts are checked as sockets, pending single answers, streams: two sockets, the fetch
    // and cookie read pending, two streams.
    EXPECT_EQ(bridges->route_counts(), (Bridges::RouteCounts{2, 2, 2}));

    // Four routes end: the gone page's socket, its stream, its fetch and its cookie read;
    // afterwards only the other page's socket and stream remain.
    EXPECT_EQ(bridges->page_gone(BridgeKind::Claude), 4u);
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Claude));
    EXPECT_TRUE(bridges->is_ready(BridgeKind::Xai));
    EXPECT_EQ(bridges->route_counts(), (Bridges::RouteCounts{1, 0, 1}));

    // The clock never moved: no waiter was released by a time-out.
    EXPECT_EQ(fetching.get(), BridgeResponse{});
    EXPECT_EQ(reading.get(), "");
    using S = SocketEvent::Type;
    std::vector<SocketEvent> got;
    while (auto e = socket->recv()) got.push_back(*e);
    // The open delivered earlier stays in the queue ahead of the close that page_gone adds.
    EXPECT_EQ(got, (std::vector<SocketEvent>{{S::Open, ""}, {S::Close, ""}}));
    using T = StreamEvent::Type;
    std::vector<StreamEvent> streamed;
    while (auto e = stream->events.recv(clock)) streamed.push_back(*e);
    // The chunk received earlier is kept, and the stream ends with Done carrying an empty
    // response.
    EXPECT_EQ(streamed,
              (std::vector<StreamEvent>{{T::Chunk, {0}, {}}, {T::Done, {}, BridgeResponse{}}}));

    // The other page's socket and stream still get their events.
    event(BridgeKind::Xai, {{"t", "ws-msg"}, {"id", other_socket->id()}, {"text", "still here"}});
    auto msg = other_socket->recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->text, "still here");
    event(BridgeKind::Xai, {{"t", "fetch-done"}, {"id", other_stream->id()}, {"status", 200}});
    auto done = other_stream->events.recv(clock);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->response.status, 200);

    // A second end of the same page finds nothing left.
    EXPECT_EQ(bridges->page_gone(BridgeKind::Claude), 0u);
}

// Calls made while the UI thread was busy, for a page that then died: their requests end at once
// and the calls never reach the page's next document.
TEST_F(BridgesTest, CallsStillQueuedForAGonePageEndWithItAndNeverRun) {
    make_ready(BridgeKind::Claude);
    // Posted UI work is held rather than run, so the fetch and the socket's calls stay queued
    // without reaching the page.
    shell->hold_posts();
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Claude, "https://a/", json::object());
    });
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://a/", {});
    ASSERT_TRUE(socket);
    socket->send_text("hello");
    // Wait until the fetch is blocked on its answer and at least one call is queued, so page_gone
    // has both to end.
    clock.wait_for_timed_waiters(1);
    ASSERT_TRUE(shell->wait_posts(1));

    // Two routes end: the pending fetch and the socket.
    EXPECT_EQ(bridges->page_gone(BridgeKind::Claude), 2u);
    EXPECT_EQ(fetching.get(), BridgeResponse{});
    EXPECT_EQ(socket->recv()->type, SocketEvent::Type::Close);
    shell->hold_posts(false);
    // Running the held calls after the page has gone evaluates nothing, not even the socket's open
    // or its send.
    for (auto& task : shell->take_posts()) task();
    EXPECT_TRUE(shell->calls("eval").empty());
}

TEST_F(BridgesTest, AfterTheGonePageIsReloadedTheNextRequestsWork) {
    make_ready(BridgeKind::Xai);
    // No requests exist yet, so nothing ends, but the page is no longer ready, which makes the
    // fetch below wait.
    EXPECT_EQ(bridges->page_gone(BridgeKind::Xai), 0u);
    // Not ready: a request waits for the reloaded page rather than go to no document.
    answer_everything();
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Xai, "https://a/", json::object());
    });
    clock.wait_for_timed_waiters(1);
    bridges->reload_page(BridgeKind::Xai);
    // While the page is not ready the fetch is not evaluated, even through the reload.
    EXPECT_TRUE(shell->calls("eval").empty());
    // A started load alone does not release the waiting fetch; commit and then ready are needed.
    bridges->on_page_load("bridge-xai", "https://console.voice.localhost:9002/robots.txt",
                          PageLoad::Started);
    EXPECT_FALSE(finished(fetching));
    commit(BridgeKind::Xai);
    event(BridgeKind::Xai, {{"t", "ready"}});
    // The answer's body is identifier 1: the request waited and then went to the new document.
    EXPECT_EQ(fetching.get().body, "1");
    auto socket = bridges->open_socket(BridgeKind::Xai, "wss://a/", {});
    ASSERT_TRUE(socket);
    event(BridgeKind::Xai, {{"t", "ws-close"}, {"id", socket->id()}});
    EXPECT_EQ(socket->recv()->type, SocketEvent::Type::Close);
    // The closed socket and the answered fetch leave no routes behind.
    EXPECT_EQ(bridges->route_counts(), Bridges::RouteCounts{});
}

TEST_F(BridgesTest, IdentifiersCountFromOneAcrossRequestKindsAndPages) {
    make_ready(BridgeKind::Claude);
    make_ready(BridgeKind::Xai);
    answer_everything();
    // One counter serves every request kind and both pages, so the identifiers run 1, 2, 3 in
    // order of issue.
    EXPECT_EQ(bridges->fetch(BridgeKind::Xai, "https://a/", json::object()).body, "1");
    EXPECT_EQ(bridges->read_cookie(BridgeKind::Claude, "lastActiveOrg"), "2");
    auto third = bridges->fetch(BridgeKind::Claude, "https://b/", {{"method", "POST"}});
    EXPECT_EQ(third, (BridgeResponse{200, "text/plain", false, "3"}));
    // Scripts carry the identifier first; a fetch then has its URL, its options as JSON and the
    // stream flag, and a cookie read has only its name.
    EXPECT_EQ(
        shell->scripts(),
        (std::vector<std::string>{
            R"(window.__kivo && window.__kivo.fetch(1, "https://a/", {}, false))",
            R"(window.__kivo && window.__kivo.cookie(2, "lastActiveOrg"))",
            R"(window.__kivo && window.__kivo.fetch(3, "https://b/", {"method":"POST"}, false))"}));
    // The cookie read went to the other page's window.
    EXPECT_EQ(shell->calls("eval")[1].label, "bridge-claude");
    EXPECT_EQ(bridges->route_counts(), Bridges::RouteCounts{});
}

TEST_F(BridgesTest, AnAnswerAfterTheFetchGaveUpIsDropped) {
    make_ready(BridgeKind::Xai);
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Xai, "https://a/", json::object());
    });
    clock.wait_for_timed_waiters(1);
    // The fetch is counted as pending while it waits for its answer.
    EXPECT_EQ(bridges->route_counts().pending, 1u);
    // A fetch gives up after forty seconds, not a millisecond sooner, and its route is dropped.
    clock.advance(40s - 1ms);
    EXPECT_FALSE(finished(fetching));
    clock.advance(1ms);
    EXPECT_EQ(fetching.get(), BridgeResponse{});
    EXPECT_EQ(bridges->route_counts().pending, 0u);

    // The late answer finds nothing; the next request is answered with its own.
    event(BridgeKind::Xai, {{"t", "fetch-done"}, {"id", 1}, {"status", 200}, {"body", "late"}});
    answer_everything();
    EXPECT_EQ(bridges->fetch(BridgeKind::Xai, "https://a/", json::object()).body, "2");
}

TEST_F(BridgesTest, ACookieReadGivesUpAfterFiveSeconds) {
    make_ready(BridgeKind::Claude);
    auto reading = std::async(std::launch::async, [&] {
        return bridges->read_cookie(BridgeKind::Claude, "lastActiveOrg");
    });
    clock.wait_for_timed_waiters(1);
    // A cookie read gives up after five seconds and leaves no route.
    clock.advance(5s - 1ms);
    EXPECT_FALSE(finished(reading));
    clock.advance(1ms);
    EXPECT_EQ(reading.get(), "");
    EXPECT_EQ(bridges->route_counts(), Bridges::RouteCounts{});
}

TEST_F(BridgesTest, RequestsToAPageThatNeverGetsReadyEndEmptyAfterTwentySeconds) {
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Claude, "https://a/", json::object());
    });
    auto socket = std::async(std::launch::async, [&] {
        // Each call runs on its own thread, because open_socket and fetch_stream also wait for
        // readiness.
        return bridges->open_socket(BridgeKind::Claude, "wss://a/", {}).has_value();
    });
    auto stream = std::async(std::launch::async, [&] {
        return bridges->fetch_stream(BridgeKind::Xai, "https://a/", json::object()).has_value();
    });
    // One timed wait per call, even though one call targets the other page.
    clock.wait_for_timed_waiters(3);
    // At twenty seconds all three end empty, and none was ever evaluated in a page.
    clock.advance(20s);
    EXPECT_EQ(fetching.get(), BridgeResponse{});
    EXPECT_FALSE(socket.get());
    EXPECT_FALSE(stream.get());
    EXPECT_TRUE(shell->calls("eval").empty());
}

TEST_F(BridgesTest, SocketEventsInOrderAndNothingAfterClose) {
    make_ready(BridgeKind::Claude);
    // The page answers the open at once: the route must already be there.
    shell->set_eval_hook([this](const std::string&, const std::string& script) {
        if (auto call = parse_call(script); call && call->name == "wsOpen")
            event(BridgeKind::Claude, {{"t", "ws-open"}, {"id", call->id}});
    });
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://speech.localhost:9001/s", {"p1"});
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->id(), 1u);
    socket->send_text("{\"type\":\"KeepAlive\"}");
    // A byte above 127 checks that binary frames pass through intact.
    const std::uint8_t frame[] = {1, 2, 3, 250};
    socket->send_binary(frame);
    event(BridgeKind::Claude, {{"t", "ws-msg"}, {"id", 1}, {"text", "one"}});
    // A message without text arrives as an empty text message.
    event(BridgeKind::Claude, {{"t", "ws-msg"}, {"id", 1}});
    event(BridgeKind::Claude, {{"t", "ws-close"}, {"id", 1}, {"code", 1000}, {"opened", true}});
    // Events after the close are dropped, and the close removes the socket's route.
    event(BridgeKind::Claude, {{"t", "ws-msg"}, {"id", 1}, {"text", "after close"}});

    using E = SocketEvent::Type;
    std::vector<SocketEvent> got;
    while (auto e = socket->recv()) got.push_back(*e);
    EXPECT_EQ(got, (std::vector<SocketEvent>{
                       {E::Open, ""}, {E::Msg, "one"}, {E::Msg, ""}, {E::Close, ""}}));
    EXPECT_EQ(bridges->route_counts().sockets, 0u);

    // Destroying the handle after its close still tells the page.
    socket.reset();
    EXPECT_EQ(
        shell->scripts(),
        (std::vector<std::string>{
            R"(window.__kivo && window.__kivo.wsOpen(1, "wss://speech.localhost:9001/s", ["p1"]))",
            R"(window.__kivo && window.__kivo.wsSend(1, "{\"type\":\"KeepAlive\"}", null))",
            R"(window.__kivo && window.__kivo.wsSend(1, null, "AQID+g=="))",
            R"(window.__kivo && window.__kivo.wsClose(1))"}));
}

TEST_F(BridgesTest, DestroyingAnOpenSocketClosesItAndDropsItsRoute) {
    make_ready(BridgeKind::Xai);
    {
        auto a = bridges->open_socket(BridgeKind::Xai, "wss://a/", {});
        auto b = bridges->open_socket(BridgeKind::Xai, "wss://b/", {});
        ASSERT_TRUE(a && b);
        EXPECT_EQ(bridges->route_counts().sockets, 2u);
        // The move hands the route to the new handle, so resetting the emptied optional closes
        // nothing and both routes remain.
        BridgeSocket moved = std::move(*a);  // the moved-from handle closes nothing
        a.reset();
        EXPECT_EQ(bridges->route_counts().sockets, 2u);
    }
    // Locals are destroyed in reverse order, so the moved handle, holding socket 1, closes before
    // b; that fixes the order of the two wsClose scripts.
    EXPECT_EQ(bridges->route_counts().sockets, 0u);
    auto s = shell->scripts();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2], "window.__kivo && window.__kivo.wsClose(1)");
    EXPECT_EQ(s[3], "window.__kivo && window.__kivo.wsClose(2)");
    // Events for closed sockets find no route and are dropped quietly.
    event(BridgeKind::Xai, {{"t", "ws-msg"}, {"id", 1}, {"text", "x"}});
    event(BridgeKind::Xai, {{"t", "ws-close"}, {"id", 2}});
}

TEST_F(BridgesTest, MalformedIdentifiersMatchNothing) {
    make_ready(BridgeKind::Claude);
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://a/", {});
    ASSERT_TRUE(socket);
    ASSERT_EQ(socket->id(), 1u);
    // Only a non-negative integer matches: a fraction, a negative, a string, a null and even the
    // float 1.0 are all rejected.
    for (json id : {json(1.5), json(-1), json("1"), json(nullptr), json(1.0)})
        event(BridgeKind::Claude, {{"t", "ws-msg"}, {"id", id}, {"text", "stray"}});
    event(BridgeKind::Claude, {{"t", "ws-msg"}, {"text", "no id"}});
    event(BridgeKind::Claude, {{"t", "ws-msg"}, {"id", 1}, {"text", "mine"}});
    std::optional<SocketEvent> e;
    ASSERT_EQ(socket->recv_until(clock.now(), e), RecvStatus::Value);
    EXPECT_EQ(e->text, "mine");
    // The socket is still open, so an empty queue reports Timeout rather than Closed.
    EXPECT_EQ(socket->recv_until(clock.now(), e), RecvStatus::Timeout);
}

TEST_F(BridgesTest, StreamSkipsABadChunkAndEndsWithDone) {
    make_ready(BridgeKind::Xai);
    auto stream = bridges->fetch_stream(BridgeKind::Xai, "https://console.voice.localhost/v1/tts",
                                        {{"method", "POST"}});
    ASSERT_TRUE(stream);
    EXPECT_EQ(
        shell->scripts().back(),
        R"(window.__kivo && window.__kivo.fetch(1, "https://console.voice.localhost/v1/tts", {"method":"POST"}, true))");
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "AAEC"}});
    // A chunk that is not valid base64 is skipped without ending the stream.
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "not base64!"}});
    // A chunk for identifier 2 has no route and goes nowhere.
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 2}, {"b64", "AA=="}});
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "/w=="}});
    event(BridgeKind::Xai, {{"t", "fetch-done"},
                            {"id", 1},
                            {"status", 200},
                            {"ct", "audio/pcm"},
                            {"cf", false},
                            {"body", ""}});
    // After Done the stream's route is gone, so this chunk is dropped.
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "AA=="}});

    using E = StreamEvent::Type;
    std::vector<StreamEvent> got;
    while (auto e = stream->events.recv(clock)) got.push_back(*e);
    EXPECT_EQ(got, (std::vector<StreamEvent>{{E::Chunk, {0, 1, 2}, {}},
                                             {E::Chunk, {255}, {}},
                                             {E::Done, {}, {200, "audio/pcm", false, ""}}}));
    EXPECT_EQ(bridges->route_counts(), Bridges::RouteCounts{});
}

TEST_F(BridgesTest, AbortDropsTheRouteAndTellsThePage) {
    make_ready(BridgeKind::Xai);
    auto stream = bridges->fetch_stream(BridgeKind::Xai, "https://a/", json::object());
    ASSERT_TRUE(stream);
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "AA=="}});
    // Aborting tells the page and ends the event queue, so later chunks and the done are dropped.
    bridges->abort_stream(*stream);
    EXPECT_EQ(shell->scripts().back(), "window.__kivo && window.__kivo.abort(1)");
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "AQ=="}});
    event(BridgeKind::Xai, {{"t", "fetch-done"}, {"id", 1}, {"status", 200}});
    auto first = stream->events.recv(clock);
    ASSERT_TRUE(first);
    // The chunk that arrived before the abort can still be read.
    EXPECT_EQ(first->bytes, std::vector<std::uint8_t>{0});
    EXPECT_FALSE(stream->events.recv(clock));  // ended by the abort, nothing after it
    EXPECT_EQ(bridges->route_counts(), Bridges::RouteCounts{});
}

TEST_F(BridgesTest, DroppingAStreamAbortsItAndDropsItsRoute) {
    make_ready(BridgeKind::Xai);
    {
        auto a = bridges->fetch_stream(BridgeKind::Xai, "https://a/", json::object());
        auto b = bridges->fetch_stream(BridgeKind::Xai, "https://b/", json::object());
        ASSERT_TRUE(a && b);
        EXPECT_EQ(bridges->route_counts().streams, 2u);
        // As with sockets, the move hands over the route; the emptied handle aborts nothing.
        BridgeStream moved = std::move(*a);  // the moved-from handle aborts nothing
        a.reset();
        EXPECT_EQ(bridges->route_counts().streams, 2u);
        // Done ends b's route at once, so destroying b later sends no abort.
        event(BridgeKind::Xai, {{"t", "fetch-done"}, {"id", 2}, {"status", 200}});  // b is over
        EXPECT_EQ(bridges->route_counts().streams, 1u);
    }  // a job returning early
    EXPECT_EQ(bridges->route_counts(), Bridges::RouteCounts{});
    auto s = shell->scripts();
    // Only the moved handle, holding stream 1, still had a live route to abort.
    ASSERT_EQ(s.size(), 3u);  // the two fetches, then the one abort: b had nothing left to stop
    EXPECT_EQ(s[2], "window.__kivo && window.__kivo.abort(1)");
    event(BridgeKind::Xai, {{"t", "fetch-chunk"}, {"id", 1}, {"b64", "AA=="}});  // goes nowhere
}

TEST_F(BridgesTest, SendsInTheOrderIssuedFromManyThreads) {
    make_ready(BridgeKind::Claude);
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://a/", {});
    ASSERT_TRUE(socket);
    // Each thread's own sends keep their order among everything else.
    auto sender = [&](std::string tag) {
        // Each thread sends 200 numbered messages tagged with its own letter.
        for (int i = 0; i < 200; ++i) socket->send_text(tag + std::to_string(i));
    };
    // The UI thread runs posted work one item at a time, in order: held here and run after.
    shell->hold_posts();
    // Both threads send while posts are held, so their sends pile up in the queue together.
    std::thread a(sender, "a"), b(sender, "b");
    a.join();
    b.join();
    // Then back to running posts at once: a held task holds the shell, and the socket's close at
    // the end posts one more.
    shell->hold_posts(false);
    shell->run_posts();
    int next_a = 0, next_b = 0;
    // Calls queued meanwhile share one evaluation: read every send of every script.
    static const std::regex re(R"re(wsSend\(1, "([ab])(\d+)")re");
    for (const auto& s : shell->scripts()) {
        for (std::sregex_iterator m(s.begin(), s.end(), re), end; m != end; ++m) {
            // The tag picks the counter, and each thread's numbers must come back as 0, 1, 2 and
            // so on without gaps.
            int& next = (*m)[1] == "a" ? next_a : next_b;
            EXPECT_EQ(std::stoi((*m)[2]), next);
            ++next;
        }
    }
    // All 200 sends of each thread arrived, and each in its order.
    EXPECT_EQ(next_a, 200);
    EXPECT_EQ(next_b, 200);
}

TEST_F(BridgesTest, EventsOfOnePageReachOnlyThatPagesRequests) {
    make_ready(BridgeKind::Claude);
    make_ready(BridgeKind::Xai);
    auto socket = bridges->open_socket(BridgeKind::Xai, "wss://a/", {});
    ASSERT_TRUE(socket);
    auto stream = bridges->fetch_stream(BridgeKind::Xai, "https://a/", json::object());
    ASSERT_TRUE(stream);
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Xai, "https://b/", json::object());
    });
    clock.wait_for_timed_waiters(1);
    // Identifiers are given in order of issue: socket 1, stream 2, then the blocked fetch 3.
    const std::uint64_t fetch_id = stream->id() + 1;
    const json done = {{"t", "fetch-done"}, {"status", 200}, {"body", "forged"}};

    // The speech service's page names the voice page's requests: nothing reaches them, and
    // nothing of theirs ends.
    event(BridgeKind::Claude, {{"t", "ws-msg"}, {"id", socket->id()}, {"text", "forged"}});
    event(BridgeKind::Claude, {{"t", "ws-close"}, {"id", socket->id()}});
    event(BridgeKind::Claude, {{"t", "fetch-chunk"}, {"id", stream->id()}, {"b64", "AAEC"}});
    json forged = done;
    forged["id"] = stream->id();
    event(BridgeKind::Claude, forged);
    forged["id"] = fetch_id;
    event(BridgeKind::Claude, forged);
    // None of the forged events touched the other page's routes: one socket, one pending fetch and
    // one stream remain.
    EXPECT_EQ(bridges->route_counts(), (Bridges::RouteCounts{1, 1, 1}));
    std::optional<SocketEvent> got;
    EXPECT_EQ(socket->recv_until(clock.now(), got), RecvStatus::Timeout);
    std::optional<StreamEvent> chunk;
    EXPECT_EQ(stream->events.recv_until(clock, clock.now(), chunk), RecvStatus::Timeout);
    EXPECT_FALSE(finished(fetching));

    // Their own page's events do.
    event(BridgeKind::Xai, {{"t", "ws-msg"}, {"id", socket->id()}, {"text", "own"}});
    EXPECT_EQ(socket->recv()->text, "own");
    json own = done;
    own["id"] = fetch_id;
    own["body"] = "own";
    event(BridgeKind::Xai, own);
    EXPECT_EQ(fetching.get().body, "own");
}

TEST_F(BridgesTest, ANewLoadEndsThePagesRequestsAtOnceAndOnlyItsNewDocumentMakesItReady) {
    make_ready(BridgeKind::Claude);
    make_ready(BridgeKind::Xai);
    auto fetching = std::async(std::launch::async, [&] {
        return bridges->fetch(BridgeKind::Claude, "https://a/", json::object());
    });
    clock.wait_for_timed_waiters(1);
    auto socket = bridges->open_socket(BridgeKind::Claude, "wss://a/", {});
    ASSERT_TRUE(socket);
    auto other = bridges->open_socket(BridgeKind::Xai, "wss://a/", {});
    ASSERT_TRUE(other);

    // The page starts loading something else (a redirect, the page's own navigation): its
    // requests end now, as failures, without the clock moving; the other page's stay.
    bridges->on_page_load("bridge-claude", "https://speech.localhost:9001/elsewhere",
                          PageLoad::Started);
    EXPECT_EQ(fetching.get(), BridgeResponse{});
    EXPECT_EQ(socket->recv()->type, SocketEvent::Type::Close);
    // Only the other page's socket survives.
    EXPECT_EQ(bridges->route_counts(), (Bridges::RouteCounts{1, 0, 0}));

    // The outgoing document's late "ready" does not make the incoming one ready.
    event(BridgeKind::Claude, {{"t", "ready"}});
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Claude));
    commit(BridgeKind::Claude);
    event(BridgeKind::Claude, {{"t", "ready"}});
    EXPECT_TRUE(bridges->is_ready(BridgeKind::Claude));

    // The same for a reload the program asks for, before the page has even started it.
    bridges->reload_page(BridgeKind::Claude);
    event(BridgeKind::Claude, {{"t", "ready"}});
    EXPECT_FALSE(bridges->is_ready(BridgeKind::Claude));
    make_ready(BridgeKind::Claude);
    EXPECT_TRUE(bridges->is_ready(BridgeKind::Claude));
    EXPECT_TRUE(bridges->is_ready(BridgeKind::Xai));
}

TEST_F(BridgesTest, LogLines) {
    const char* old_debug = std::getenv("KIVO_DEBUG");
    // Debug logging is switched on so that page events write log lines to standard error.
    test::set_env("KIVO_DEBUG", "1");
    // Set to a path that does not exist before the output is captured.
    test::set_env("XDG_CONFIG_HOME", "/nonexistent-kivo-bridge-test");
    testing::internal::CaptureStderr();
    bridges->on_page_load("bridge-claude", "https://speech.localhost:9001/robots.txt",
                          PageLoad::Started);
    // The log line drops the query and fragment from the address.
    bridges->on_page_load("bridge-xai", "https://console.voice.localhost:9002/robots.txt?x=1#y",
                          PageLoad::Finished);
    // The main window's load writes no line; only bridge windows are logged.
    bridges->on_page_load("main", "kivo://app/index.html", PageLoad::Finished);
    event(BridgeKind::Claude, {{"t", "ready"}});  // the document being replaced
    commit(BridgeKind::Claude);
    // The ready line is the same whichever way the page reports; the way is a line of its own.
    event(BridgeKind::Claude, {{"t", "ready"}, {"line", true}});
    event(BridgeKind::Xai, {{"t", "ready"}});
    std::string err = testing::internal::GetCapturedStderr();
    if (old_debug == nullptr) test::set_env("KIVO_DEBUG", nullptr);
    EXPECT_EQ(err,
              "kivo: bridge page Started https://speech.localhost:9001/robots.txt\n"
              "kivo: bridge page Finished https://console.voice.localhost:9002/robots.txt\n"
              "kivo: bridge Claude: ready from the document being replaced, ignored\n"
              "kivo: bridge Claude ready\n"
              "kivo: bridge Claude reports over its direct line\n"
              "kivo: bridge Xai ready\n"
              "kivo: bridge Xai reports over page messages\n");
}

}  // namespace
}  // namespace kivo::bridge
