// Decoding of the relay's events: every field falls back instead of failing.
#include "bridge/events.hpp"

#include <gtest/gtest.h>

namespace kivo::bridge {
namespace {

using json = nlohmann::json;
using T = RelayEvent::Type;

// Each id case decodes as a ws-open event. Only a non-negative JSON integer keeps its value, up to
// the full 64-bit range; a missing, negative, fractional, string, null or boolean id falls back to
// 0.
TEST(DecodeEvent, Identifiers) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({"t":"ws-open","id":5})", 5},
        {R"({"t":"ws-open","id":18446744073709551615})", 18446744073709551615ull},
        {R"({"t":"ws-open"})", 0},
        {R"({"t":"ws-open","id":-5})", 0},
        {R"({"t":"ws-open","id":5.5})", 0},
        {R"({"t":"ws-open","id":"5"})", 0},
        {R"({"t":"ws-open","id":null})", 0},
        {R"({"t":"ws-open","id":true})", 0},
    };
    // The raw text is streamed after each expectation so that a failing case names itself.
    for (const auto& [text, id] : cases) {
        auto e = decode_event(json::parse(text));
        EXPECT_EQ(e.type, T::WsOpen) << text;
        EXPECT_EQ(e.id, id) << text;
    }
}

// Values built in C++ from int literals are stored by nlohmann::json as signed integers, and they
// count like parsed ones: 7 gives 7, -7 gives 0, and a status of 404 stays 404.
TEST(DecodeEvent, SignedIntegersBuiltInCodeCountToo) {
    EXPECT_EQ(decode_event(json{{"t", "ws-open"}, {"id", 7}}).id, 7u);
    EXPECT_EQ(decode_event(json{{"t", "ws-open"}, {"id", -7}}).id, 0u);
    EXPECT_EQ(decode_event(json{{"t", "fetch-done"}, {"id", 1}, {"status", 404}}).response.status,
              404);
}

// A BridgeResponse is compared whole, and its brace order is status, content type, cf flag, body.
TEST(DecodeEvent, FetchDoneFields) {
    struct Case {
        const char* text;
        BridgeResponse want;
    };
    // Status 65736 keeps only its low 16 bits, so 65736 - 65536 = 200. Each mistyped field falls
    // back to 0, empty or false on its own, and an event with no fields equals a default
    // BridgeResponse.
    const Case cases[] = {
        {R"({"t":"fetch-done","id":1,"status":401,"ct":"application/json","cf":false,"body":"no"})",
         {401, "application/json", false, "no"}},
        {R"({"t":"fetch-done","id":1,"status":403,"ct":"text/html","cf":true,"body":""})",
         {403, "text/html", true, ""}},
        // Truncated to 16 bits.
        {R"({"t":"fetch-done","id":1,"status":65736})", {200, "", false, ""}},
        {R"({"t":"fetch-done","id":1,"status":-1,"ct":5,"cf":"true","body":{}})",
         {0, "", false, ""}},
        {R"({"t":"fetch-done","id":1,"status":200.5,"cf":1})", {0, "", false, ""}},
        {R"({"t":"fetch-done"})", {}},
    };
    for (const auto& c : cases) {
        auto e = decode_event(json::parse(c.text));
        EXPECT_EQ(e.type, T::FetchDone) << c.text;
        EXPECT_EQ(e.response, c.want) << c.text;
    }
}

// Text payloads pass through with non-ASCII intact, and a non-string text falls back to empty. A
// fetch-chunk's b64 field is decoded into bytes, so "AAE=" gives {0, 1}.
TEST(DecodeEvent, TypesAndPayloads) {
    auto msg = decode_event(json::parse(R"({"t":"ws-msg","id":2,"text":"hé"})"));
    EXPECT_EQ(msg.type, T::WsMsg);
    EXPECT_EQ(msg.text, "hé");
    EXPECT_EQ(decode_event(json::parse(R"({"t":"ws-msg","id":2,"text":7})")).text, "");

    auto chunk = decode_event(json::parse(R"({"t":"fetch-chunk","id":3,"b64":"AAE="})"));
    EXPECT_EQ(chunk.type, T::FetchChunk);
    EXPECT_EQ(chunk.bytes, (std::vector<std::uint8_t>{0, 1}));

    // A chunk whose base64 is unpadded or missing becomes BadChunk rather than FetchChunk. The
    // type match is case-sensitive, and a non-string t, an object without t, or any document that
    // is not an object all give Other.
    const std::pair<const char*, T> kinds[] = {
        {R"({"t":"ready"})", T::Ready},
        {R"({"t":"ws-close","id":1,"code":1006,"opened":false})", T::WsClose},
        {R"({"t":"fetch-chunk","id":3,"b64":"AAE"})", T::BadChunk},
        {R"({"t":"fetch-chunk","id":3})", T::BadChunk},
        {R"({"t":"READY"})", T::Other},
        {R"({"t":5})", T::Other},
        {R"({})", T::Other},
        {R"("ready")", T::Other},
        {R"([{"t":"ready"}])", T::Other},
        {R"(null)", T::Other},
    };
    for (const auto& [text, type] : kinds)
        EXPECT_EQ(decode_event(json::parse(text)).type, type) << text;
}

}  // namespace
}  // namespace kivo::bridge
