// The realtime session against the real bridge client, a fake page playing the voice service and
// a manual clock: the socket and its first message, the frames of one exchange, the time-outs, the
// fallbacks across the messages of one session, and that every failure closes the socket.
#include "grok/realtime.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bridge/bridges.hpp"
#include "support/fake_realtime.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"
#include "support/service_state.hpp"

namespace kivo::grok {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeRelay;

const std::string RESPONSE_CREATE = R"({"type":"response.create"})";

// Fixed hosts let the socket URL and subprotocol be compared literally. The URL is built from
// voice_api_host. The subprotocol is client_secret_marker followed by the secret the fake hands
// out, "cs-1".
Endpoints test_endpoints() {
    Endpoints e;
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_api_host = "api.voice.localhost:9002";
    e.client_secret_marker = "test-secret.";
    return e;
}

// A zero timeout reports whether the future is ready now, without blocking the test thread while
// the manual clock stands still.
template <typename T>
bool finished(std::future<T>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

class RealtimeTest : public ::testing::Test, protected test::ServiceState {
  protected:
    // Marking the Xai bridge ready lets open() proceed without waiting for a page load.
    // APageThatIsNotReadyIsUnreachable undoes this with a load that has only started.
    RealtimeTest() : ServiceState(test_endpoints()) { relay.ready(bridge::BridgeKind::Xai); }

    std::expected<RealtimeSession, VoiceError> open() {
        // "Translate." opens the instructions in the session set-up frame, followed by the
        // deliver_text line that OneSessionTwoMessages checks.
        return open_realtime_session(state, "Translate.");
    }
    // The exchange's answer, with every progress report.
    std::expected<std::string, VoiceError> exchange(RealtimeSession& s, const std::string& text) {
        // progress is never cleared, so the reports of every exchange in a test accumulate in one
        // vector.
        return exchange_message(s, text, [this](const std::string& p) { progress.push_back(p); });
    }

    // relay and model are members, built after the ServiceState base, so they can use
    // state.bridges and clock.
    FakeRelay relay{*shell, *state.bridges};
    test::FakeRealtime model{relay, *state.bridges, clock};
    std::vector<std::string> progress;
};

TEST_F(RealtimeTest, OneSessionTwoMessages) {
    auto session = open();
    ASSERT_TRUE(session) << static_cast<int>(session.error());
    auto sockets = model.sockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].url,
              "wss://api.voice.localhost:9002/v1/realtime?model=grok-voice-think-fast-2.0");
    EXPECT_EQ(sockets[0].protocols, json::array({"test-secret.cs-1"}));
    // Only the session set-up frame is sent before open() returns.
    ASSERT_EQ(sockets[0].frames.size(), 1u);
    EXPECT_TRUE(sockets[0].frames[0].starts_with(
        R"({"session":{"instructions":"Translate.\nAlways return the result by calling deliver_text.",)"));

    EXPECT_EQ(exchange(*session, "[#0] Hello ✓"), "[#0] dịch(Hello ✓)");
    // The card grows piece by piece, never taking anything back.
    ASSERT_GT(progress.size(), 3u);
    // Each report must extend the one before it. A report that shortened or rewrote the text would
    // fail here.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_TRUE(progress[i].starts_with(progress[i - 1])) << progress[i];
    EXPECT_EQ(progress.back(), "[#0] dịch(Hello ✓)");

    EXPECT_EQ(exchange(*session, "[#1] Again"), "[#1] dịch(Again)");
    sockets = model.sockets();
    // Each exchange adds three frames: the user message, response.create, and the acknowledgement
    // of that response's call. The call ids count up across the exchanges (call_1, call_2), so
    // both ran on the one socket.
    EXPECT_EQ(
        sockets[0].frames,
        (std::vector<std::string>{
            sockets[0].frames[0],
            R"({"item":{"content":[{"text":"[#0] Hello ✓","type":"input_text"}],"role":"user","type":"message"},"type":"conversation.item.create"})",
            RESPONSE_CREATE,
            R"({"item":{"call_id":"call_1","output":"{\"ok\":true}","type":"function_call_output"},"type":"conversation.item.create"})",
            R"({"item":{"content":[{"text":"[#1] Again","type":"input_text"}],"role":"user","type":"message"},"type":"conversation.item.create"})",
            RESPONSE_CREATE,
            R"({"item":{"call_id":"call_2","output":"{\"ok\":true}","type":"function_call_output"},"type":"conversation.item.create"})"}));
    EXPECT_FALSE(sockets[0].closed);
    close_realtime_session(*session);
    EXPECT_TRUE(model.sockets()[0].closed);
    // Seven frames before and after the close: set-up plus three per exchange, and the close adds
    // none.
    EXPECT_EQ(model.sockets()[0].frames.size(), 7u);  // nothing sent before the close
    // route_counts() is back at its default value once the session is closed.
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
}

TEST_F(RealtimeTest, AnOpenSocketThatSaysNothingForTenSecondsIsUnreachable) {
    // The socket opens, but the fake sends no first message.
    model.first_message = false;
    auto opening = std::async(std::launch::async, [&] { return open(); });
    // Waiting until the opening thread is blocked on the clock keeps the advances below from
    // landing before its 10 s deadline starts.
    clock.wait_for_timed_waiters(1);
    clock.advance(10s - 1ms);
    EXPECT_FALSE(finished(opening));
    // At 10 s minus 1 ms the open is still pending; the final millisecond ends it, so the limit is
    // exactly 10 s.
    clock.advance(1ms);
    auto session = opening.get();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), VoiceError::Unreachable);
    ASSERT_EQ(model.sockets().size(), 1u);
    EXPECT_TRUE(model.sockets()[0].closed);
    // Nothing was sent, since the session set-up waits for the first message.
    EXPECT_TRUE(model.sockets()[0].frames.empty());
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
}

// sockets is 0 where the failure comes while getting the client secret, before any socket is
// opened.
TEST_F(RealtimeTest, OpeningFailures) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        VoiceError error;
        std::size_t sockets;
    };
    const Case cases[] = {
        {"secret rate-limited", [&] { model.secret_answers = {FakeRelay::answer(429)}; },
         VoiceError::RateLimited, 0},
        {"signed out",
         [&] {
             model.secret_answers = {FakeRelay::answer(401)};
             model.token_answer = FakeRelay::answer(401, R"({"error":"unauthenticated"})");
         },
         VoiceError::SignedOut, 0},
        {"secret without value", [&] { model.secret_answers = {FakeRelay::answer(200, "{}")}; },
         VoiceError::NoAnswer, 0},
        {"closed before the first message", [&] { model.close_on_open = true; },
         VoiceError::Unreachable, 1},
    };
    for (const auto& c : cases) {
        // Resetting token_answer and clearing the cache makes every case fetch a fresh token, so
        // one case's token answers cannot reach the next.
        model.token_answer.reset();
        state.token_cache.clear();
        c.setup();
        auto session = open();
        ASSERT_FALSE(session) << c.what;
        EXPECT_EQ(session.error(), c.error) << c.what;
        EXPECT_EQ(model.sockets().size(), c.sockets) << c.what;
        for (const auto& socket : model.sockets()) EXPECT_TRUE(socket.closed) << c.what;
        EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{}) << c.what;
    }
}

TEST_F(RealtimeTest, APageThatIsNotReadyIsUnreachable) {
    // A page load that has started but not finished leaves the bridge not ready.
    state.bridges->on_page_load("bridge-xai", "https://console.voice.localhost:9002/robots.txt",
                                PageLoad::Started);
    auto opening = std::async(std::launch::async, [&] { return open(); });
    clock.wait_for_timed_waiters(1);
    // Twenty seconds on the manual clock is enough to end the wait with Unreachable.
    clock.advance(20s);
    auto session = opening.get();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), VoiceError::Unreachable);
}

TEST_F(RealtimeTest, NinetySecondsFromTheSendWhateverArrivesMeanwhile) {
    auto session = open();
    ASSERT_TRUE(session);
    model.silent = true;
    auto exchanging = std::async(std::launch::async, [&] { return exchange(*session, "[#0] A"); });
    // The 90 s limit counts from the send. Events arriving at 89 s do not restart it, and the
    // exchange fails exactly 1 s later.
    clock.wait_for_timed_waiters(1);
    const std::uint64_t id = model.sockets()[0].id;
    clock.advance(89s);
    model.send(id, {{"type", "response.created"}});
    model.send(id, {{"type", "response.output_text.delta"}, {"delta", "partial"}});
    clock.advance(1s - 1ms);
    EXPECT_FALSE(finished(exchanging));
    clock.advance(1ms);
    auto answer = exchanging.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), VoiceError::Unreachable);
    // The partial delta was still reported before the failure.
    EXPECT_EQ(progress, std::vector<std::string>{"partial"});
    EXPECT_TRUE(model.sockets()[0].closed);
    // The failure drops the socket, so a later exchange fails at once with Unreachable.
    EXPECT_FALSE(session->socket.has_value());
    // A closed session cannot be used again.
    EXPECT_EQ(exchange(*session, "[#1] B").error(), VoiceError::Unreachable);
}

TEST_F(RealtimeTest, ASocketClosedDuringAResponseIsUnreachable) {
    auto session = open();
    ASSERT_TRUE(session);
    model.close_on_response = true;
    EXPECT_EQ(exchange(*session, "[#0] A").error(), VoiceError::Unreachable);
    EXPECT_FALSE(session->socket.has_value());
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
}

// model.errors feeds three errors to one exchange: a modalities error, a tool error, then a
// modalities error again. Each gets its answer, and the fake then replies normally.
TEST_F(RealtimeTest, TheToolFallbackServesOnceForTheWholeSession) {
    auto session = open();
    ASSERT_TRUE(session);
    model.errors = {"The modalities are wrong", "Tools are not supported", "modalities again"};
    EXPECT_EQ(exchange(*session, "[#0] A"), "[#0] dịch(A)");
    EXPECT_FALSE(session->tools_on);
    const auto frames = model.sockets()[0].frames;
    // update, message, create, then each error's answer, then the acknowledgement.
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[3], R"({"type":"session.update","session":{"modalities":["text","audio"]}})");
    EXPECT_EQ(frames[4], RESPONSE_CREATE);
    EXPECT_EQ(frames[5],
              R"({"type":"session.update","session":{"tools":[],"tool_choice":"none"}})");
    EXPECT_EQ(frames[6], RESPONSE_CREATE);
    EXPECT_EQ(frames[7], R"({"type":"session.update","session":{"modalities":["text","audio"]}})");
    EXPECT_EQ(frames[8], RESPONSE_CREATE);

    // The next message of the same session gets no second tool fallback.
    model.errors = {"tool choice required is unsupported"};
    // tools_on stayed false on the session, so this tool error is final. The exchange gets
    // NoAnswer and the socket is closed.
    EXPECT_EQ(exchange(*session, "[#1] B").error(), VoiceError::NoAnswer);
    EXPECT_TRUE(model.sockets()[0].closed);
}

TEST_F(RealtimeTest, AWhiteSpaceAnswerIsNoAnswerEvenAfterTheCallIsAcknowledged) {
    auto session = open();
    ASSERT_TRUE(session);
    // The fake answers with only white space.
    model.reply = [](const std::string&) { return " \n "; };
    EXPECT_EQ(exchange(*session, "[#0] A").error(), VoiceError::NoAnswer);
    const auto frames = model.sockets()[0].frames;
    // The last frame is still the acknowledgement of call_1, sent even though the exchange yields
    // no answer.
    EXPECT_NE(frames.back().find(R"("call_id":"call_1")"), std::string::npos);
    EXPECT_TRUE(model.sockets()[0].closed);
}

TEST_F(RealtimeTest, ASessionServesWhileAtMostTwoHundredSecondsOld) {
    auto session = open();
    ASSERT_TRUE(session);
    const TimePoint opened = session->opened_at;
    EXPECT_EQ(opened, clock.now());
    // Reuse is allowed up to and including 200 s after opened_at; a single nanosecond more refuses
    // it.
    EXPECT_TRUE(session_reusable(*session, opened + 200s));
    EXPECT_FALSE(session_reusable(*session, opened + 200s + 1ns));
    close_realtime_session(*session);
    // A closed session is never reusable, even at the moment it was opened.
    EXPECT_FALSE(session_reusable(*session, opened));
}

}  // namespace
}  // namespace kivo::grok
