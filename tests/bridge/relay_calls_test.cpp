// The relay call texts, the script's host list and the base64 codec behind binary frames.
#include "bridge/relay_calls.hpp"

#include <gtest/gtest.h>

#include "kit/base64.hpp"

namespace kivo::bridge {
namespace {

using json = nlohmann::json;

// Copies each char of the view as one byte, so embedded NULs are kept when the view carries an
// explicit length.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Each call text is the method name followed by its arguments as compact JSON separated by ", ".
// An empty subprotocol list gives [], and a text frame's binary slot is null. A binary frame goes
// as base64 with its text slot null, fetch options that are not a JSON object are sent as null,
// and object keys come out sorted.
TEST(RelayCalls, CallTexts) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {ws_open_call(7, "wss://h/p?q=1", {}), R"(wsOpen(7, "wss://h/p?q=1", []))"},
        {ws_open_call(8, "wss://h", {"a.b", "c"}), R"(wsOpen(8, "wss://h", ["a.b","c"]))"},
        {ws_send_text_call(1, R"({"type":"KeepAlive"})"),
         R"(wsSend(1, "{\"type\":\"KeepAlive\"}", null))"},
        {ws_send_binary_call(2, bytes_of(std::string_view("\x00\xff\x10", 3))),
         R"(wsSend(2, null, "AP8Q"))"},
        {ws_send_binary_call(3, {}), R"(wsSend(3, null, ""))"},
        {ws_close_call(18446744073709551615ull), "wsClose(18446744073709551615)"},
        {fetch_call(4, "https://h/a", json{{"method", "POST"}, {"body", "x"}}, false),
         R"(fetch(4, "https://h/a", {"body":"x","method":"POST"}, false))"},
        {fetch_call(5, "https://h/a", json(), true), R"(fetch(5, "https://h/a", null, true))"},
        {fetch_call(5, "https://h/a", json::array({1}), true),
         R"(fetch(5, "https://h/a", null, true))"},
        {abort_call(6), "abort(6)"},
        {cookie_call(9, "lastActiveOrg"), R"(cookie(9, "lastActiveOrg"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The arguments hold parentheses, quotes and a newline, yet call_parts must still split off the
// method name and bracket the arguments so that unwrapping them rebuilds the exact call text.
TEST(RelayCalls, CallTextsSplitIntoDirectCalls) {
    // Every call text: its arguments are JSON, whatever they hold.
    for (const auto& call :
         {ws_open_call(8, "wss://h", {"a.b", "c"}), ws_send_text_call(1, "a\"),(b\n"),
          fetch_call(4, "https://h/a?x=(1)", json{{"body", ")"}}, false), abort_call(6)}) {
        auto parts = call_parts(call);
        ASSERT_TRUE(parts) << call;
        EXPECT_EQ(std::string(parts->method) + "(" +
                      parts->args_json.substr(1, parts->args_json.size() - 2) + ")",
                  call);
        EXPECT_TRUE(json::parse(parts->args_json, nullptr, false).is_array()) << call;
    }
    // The parts are views, so the call text is kept in a named string that outlives them; a
    // temporary would leave them dangling.
    const std::string close = ws_close_call(7);  // the parts are views into it
    auto parts = call_parts(close);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->method, "wsClose");
    EXPECT_EQ(parts->args_json, "[7]");
    // An empty text, a name without parentheses, parentheses without a name, and an unclosed
    // argument list are each rejected.
    for (const char* bad : {"", "abort", "(1)", "abort(1"}) EXPECT_FALSE(call_parts(bad)) << bad;
    // The binary send arguments without the payload are just the id and a null text slot.
    EXPECT_EQ(ws_send_binary_args(3), "[3,null]");
}

TEST(RelayCalls, QueuedCallsShareOneEvaluation) {
    // One call keeps its plain guarded form.
    const std::vector<std::string> one{"abort(6)"};
    EXPECT_EQ(calls_script(one), "window.__kivo && window.__kivo.abort(6)");
    // Several: one guard, each call on its own, so a throwing call (a cookie value that is not
    // valid percent-encoding) does not stop the frames queued behind it.
    const std::vector<std::string> three{R"(cookie(9, "bad"))", R"(wsSend(2, null, "AP8Q"))",
                                         "wsClose(2)"};
    // The wrapper evaluates window.__kivo once as k and returns early when it is absent. The calls
    // keep their queued order, each prefixed by k. in place of the guard, each ending in a
    // semicolon.
    EXPECT_EQ(calls_script(three),
              "(function (k) {\n"
              "if (!k) return;\n"
              "try { k.cookie(9, \"bad\"); } catch (e) {}\n"
              "try { k.wsSend(2, null, \"AP8Q\"); } catch (e) {}\n"
              "try { k.wsClose(2); } catch (e) {}\n"
              "})(window.__kivo);");
}

TEST(RelayCalls, TextsCannotBreakOutOfTheirLiteral) {
    // Quotes, backslashes, line ends and control characters are escaped; other text stays as is.
    EXPECT_EQ(js_string("a\"b\\c\nd\re\x01"
                        "f"),
              R"("a\"b\\c\nd\re\u0001f")");
    EXPECT_EQ(js_string("Xin chào \xe2\x80\xa8"), "\"Xin chào \xe2\x80\xa8\"");
    // A quote-and-paren payload stays inside one literal because each of its quotes gets a
    // backslash.
    EXPECT_EQ(js_string("\");alert(1);(\""), R"("\");alert(1);(\"")");
    // Invalid UTF-8 is replaced, not thrown on.
    EXPECT_EQ(js_string("a\xff"), "\"a\xef\xbf\xbd\"");
    // The call builders use the same escaping, so a lone lead byte becomes the replacement
    // sequence inside the wsSend text.
    EXPECT_EQ(ws_send_text_call(1, "\xc3"), "wsSend(1, \"\xef\xbf\xbd\", null)");
}

// host_name_of lowercases the host, drops the port and any trailing slash, keeps IPv6 brackets,
// and returns an empty string for text that is not an origin.
TEST(RelayCalls, HostNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://claude.ai", "claude.ai"},
        {"https://speech.localhost:8443", "speech.localhost"},
        {"https://Console.X.ai/", "console.x.ai"},
        {"https://[::1]:443", "[::1]"},
        {"not an origin", ""},
    };
    for (const auto& [origin, host] : cases) EXPECT_EQ(host_name_of(origin), host) << origin;
}

// The script ends by passing a JSON array with the host names of the speech and voice console
// origins, ports removed. On failure the last 80 characters are printed.
TEST(RelayCalls, ScriptInstallsOnlyOnTheTwoBridgeHosts) {
    Endpoints e;
    e.speech_origin = "https://speech.localhost:9001";
    e.voice_console_origin = "https://console.voice.localhost:9002";
    std::string script = bridge_script(e);
    EXPECT_NE(script.find("window.__kivo"), std::string::npos);
    EXPECT_TRUE(script.ends_with(R"((["speech.localhost","console.voice.localhost"]);)"
                                 "\n"))
        << script.substr(script.size() - 80);
    // The accounts host (a sign-in redirect) is not one of them.
    EXPECT_EQ(script.find("accounts"), std::string::npos);
}

// Covers every padding length: one byte gives two '=', two bytes one '=', three bytes none. The
// binary case checks a NUL and bytes above 0x7f, and the 100000-byte buffer filled with i * 7 mod
// 256 checks a long round trip.
TEST(Base64, RoundTrip) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xfb\xff", 3), "APv/"},
    };
    for (const auto& [raw, enc] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(raw)), enc);
        auto back = base64_decode(enc);
        ASSERT_TRUE(back) << enc;
        EXPECT_EQ(*back, bytes_of(raw));
    }
    std::vector<std::uint8_t> big(100000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(base64_decode(base64_encode(big)), big);
}

// The decoder is strict. It refuses unpadded or over-padded input, characters outside the standard
// alphabet (including '-' and '_'), spaces, line ends, data after padding, padding inside a group,
// and padding alone.
TEST(Base64, RejectsWhatThePageNeverSends) {
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm9v YQ==", "Zg==Zg==", "Zm=v",
                            "Zm9-", "Zm9_", "====", "Zg==\n"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace kivo::bridge
