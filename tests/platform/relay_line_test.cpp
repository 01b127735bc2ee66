// The direct line's records, and two lines joined by a socket pair on this thread's main loop:
// order and content under load from other threads, records larger than the socket takes at once,
// a peer that hangs up, a peer that sends garbage.
#include "platform/linux/relay_line.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace kivo::platform {
namespace {

using Type = RelayRecord::Type;

// Runs the default main context until `done` holds; false after 20 s.
bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

std::string bytes_text(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

TEST(RelayRecords, RoundTrip) {
    const RelayRecord cases[] = {
        {Type::Event, R"({"invoke":"bridge_event","args":{"ev":{"t":"ready"}}})", "", "",
         std::nullopt},
        {Type::Event, "", "", "", std::nullopt},
        {Type::Call, "[5,null]", "__kivo", "wsSend", bytes_text({0, 0xff, 0, 'A'})},
        {Type::Call, "[5,null]", "__kivo", "wsSend", std::string()},
        {Type::Call, R"(["a\u0000b"])", "o", "m", std::nullopt},
    };
    for (const auto& r : cases) {
        auto back = decode_relay_record(encode_relay_record(r));
        ASSERT_TRUE(back) << r.text;
        EXPECT_EQ(back->type, r.type);
        EXPECT_EQ(back->text, r.text);
        EXPECT_EQ(back->object, r.object);
        EXPECT_EQ(back->method, r.method);
        EXPECT_EQ(back->bytes, r.bytes);
    }
    // The frame path builds the same record from its parts.
    const std::vector<std::uint8_t> frame{1, 0, 2};
    EXPECT_EQ(
        encode_relay_call("__kivo", "wsSend", "[1,null]", frame),
        encode_relay_record({Type::Call, "[1,null]", "__kivo", "wsSend", bytes_text({1, 0, 2})}));
}

TEST(RelayRecords, RefusesWhatNoSideSends) {
    for (std::string bad : {std::string(), std::string("X"), std::string("Sscript"),
                            std::string("Cobject"), std::string("Cobject\0method", 14),
                            std::string("C\0m\0[]", 6), std::string("Co\0\0[]", 6)})
        EXPECT_FALSE(decode_relay_record(bad)) << bad;
}

struct Ends {
    std::shared_ptr<RelayLine> a, b;
    std::vector<std::string> got;  // by b
    int a_closed = 0, b_closed = 0;

    Ends() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a = RelayLine::open(
            fds[0], [](std::string_view) {}, [this] { ++a_closed; });
        b = RelayLine::open(
            fds[1], [this](std::string_view p) { got.emplace_back(p); }, [this] { ++b_closed; });
    }
};

TEST(RelayLine, RecordsArriveWholeAndInOrderFromManyThreads) {
    Ends e;
    // Two writers at once, with records from empty to far more than the socket takes at once:
    // each writer's records keep their order and nothing is torn.
    constexpr int PER_WRITER = 200;
    auto writer = [&](char tag) {
        for (int i = 0; i < PER_WRITER; ++i) {
            std::size_t size = i % 50 == 0 ? 3 * 1024 * 1024 : static_cast<std::size_t>(i * 37);
            std::string record(size, tag);
            record.insert(0, std::to_string(i) + ":");
            ASSERT_TRUE(e.a->send(record));
        }
    };
    std::thread one(writer, 'x');
    std::thread two(writer, 'y');
    ASSERT_TRUE(pump_until([&] { return e.got.size() == 2 * PER_WRITER; }));
    one.join();
    two.join();
    int next_x = 0, next_y = 0;
    for (const auto& r : e.got) {
        auto colon = r.find(':');
        ASSERT_NE(colon, std::string::npos);
        int i = std::stoi(r.substr(0, colon));
        ASSERT_GT(r.size(), colon + 1);
        char tag = r[colon + 1];
        EXPECT_EQ(i, tag == 'x' ? next_x++ : next_y++);
        std::size_t size = i % 50 == 0 ? 3 * 1024 * 1024 : static_cast<std::size_t>(i * 37);
        EXPECT_EQ(r.size(), colon + 1 + size);
        EXPECT_EQ(r.find_first_not_of(tag, colon + 1), std::string::npos);
    }
    EXPECT_EQ(next_x, PER_WRITER);
    EXPECT_EQ(next_y, PER_WRITER);
    EXPECT_EQ(e.a_closed + e.b_closed, 0);
}

TEST(RelayLine, AHangUpEndsTheOtherSideOnceAndLaterSendsFail) {
    Ends e;
    ASSERT_TRUE(e.a->send("last words"));
    e.a->close();
    EXPECT_FALSE(e.a->send("too late"));
    ASSERT_TRUE(pump_until([&] { return e.b_closed == 1; }));
    // What was sent before the hang-up still arrived.
    EXPECT_EQ(e.got, std::vector<std::string>{"last words"});
    EXPECT_FALSE(e.b->is_open());
    EXPECT_FALSE(e.b->send("to nobody"));
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(e.b_closed, 1);
    EXPECT_EQ(e.a_closed, 0);  // closing our own end is no news to us
}

TEST(RelayLine, AnOversizedRecordEndsTheLine) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int closed = 0;
    std::vector<std::string> got;
    auto line = RelayLine::open(
        fds[1], [&](std::string_view p) { got.emplace_back(p); }, [&] { ++closed; });
    // A good record, then a header announcing more than any record may hold.
    const std::size_t too_big = MAX_RELAY_RECORD + 1;
    std::string raw = std::string("\x02\x00\x00\x00", 4) + "ok";
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<char>((too_big >> (8 * i)) & 0xff));
    ASSERT_EQ(write(fds[0], raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    ASSERT_TRUE(pump_until([&] { return closed == 1; }));
    EXPECT_EQ(got, std::vector<std::string>{"ok"});
    EXPECT_FALSE(line->send("x"));
    close(fds[0]);
}

}  // namespace
}  // namespace kivo::platform
