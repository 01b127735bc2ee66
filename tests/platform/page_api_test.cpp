// The page API script and event scripts, run in a real JavaScriptCore context with a stand-in
// for WebKit's message handler; and the pure address and message helpers.
#include "platform/page_api.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace kivo {
namespace {

using json = nlohmann::json;

// A JavaScriptCore context with window = globalThis and a message handler that records each
// posted text in `posted` and answers from `answers` (a queue of answer texts).
class PageContext {
public:
    explicit PageContext(std::string_view label) : ctx_(jsc_context_new()) {
        run(R"JS(
          var window = globalThis;
          var posted = [];
          var answers = [];
          var log = [];
          var console = { error: (e) => log.push("error:" + e) };
          window.webkit = { messageHandlers: { kivo: { postMessage(text) {
            posted.push(text);
            return Promise.resolve(answers.shift());
          } } } };
        )JS");
        run(page_api_script(label));
    }
    // The context comes from jsc_context_new in the constructor and is released here.
    ~PageContext() { g_object_unref(ctx_); }

    // Runs script text; returns the JSON of its value (JSON.stringify'd in the script).
    std::string run(const std::string& code) {
        // A pending exception wins over the value: its message comes back prefixed with
        // "exception: ", and any value that is not a string comes back as empty text.
        JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
        JSCException* e = jsc_context_get_exception(ctx_);
        std::string out;
        if (e) {
            out = std::string("exception: ") + jsc_exception_get_message(e);
            // Cleared so the check after the next evaluate does not see this exception again.
            jsc_context_clear_exception(ctx_);
        } else if (jsc_value_is_string(v)) {
            char* s = jsc_value_to_string(v);
            out = s;
            g_free(s);
        }
        g_object_unref(v);
        return out;
    }
    // Wrapping in JSON.stringify makes every result text; for example window.kivo.label in a "hud"
    // page gives "\"hud\"", which parses to "hud". A throwing expression gives "exception: ..."
    // text, which json::parse refuses by throwing.
    json value(const std::string& expr) { return json::parse(run("JSON.stringify(" + expr + ")")); }

private:
    JSCContext* ctx_;
};

TEST(PageApi, DefinesAFrozenObjectWithTheWindowLabel) {
    PageContext page("hud");
    EXPECT_EQ(page.value("window.kivo.label"), "hud");
    EXPECT_EQ(page.value("Object.isFrozen(window.kivo)"), true);
    // A page cannot swap the object or its functions for its own.
    page.run("try { window.kivo = {}; } catch (e) {} try { kivo.invoke = null; } catch (e) {}");
    EXPECT_EQ(page.value("typeof window.kivo.invoke"), "function");
    // Running the script twice (a second injection) changes nothing.
    page.run(page_api_script("main"));
    EXPECT_EQ(page.value("window.kivo.label"), "hud");
}

TEST(PageApi, InvokePostsTheCallAndSettlesWithTheAnswer) {
    PageContext page("main");
    // Answers are used in the order calls reach postMessage: get_state takes {"claude":"in"},
    // login takes the encoded error, and hideWindow takes null. The cyclic argument cannot be
    // stringified, so set_prefs never posts; that is why only three texts are posted and its
    // rejection settles first.
    page.run(R"JS(
      var results = [];
      answers.push(')JS" + encode_page_answer(json{{"claude", "in"}}) + R"JS(');
      answers.push(')JS" + encode_page_answer(std::unexpected(std::string("unknown service"))) +
             R"JS(');
      answers.push(')JS" + encode_page_answer(json(nullptr)) + R"JS(');
      kivo.invoke("get_state").then((v) => results.push(["ok", v]), (e) => results.push(["err", e]));
      kivo.invoke("login", { service: "Claude" }).then((v) => results.push(["ok", v]),
                                                      (e) => results.push(["err", e]));
      kivo.hideWindow().then((v) => results.push(["ok", v]));
      const cyclic = {}; cyclic.self = cyclic;
      kivo.invoke("set_prefs", cyclic).catch((e) => results.push(["thrown", typeof e]));
    )JS");
    // An invoke without arguments is posted with args null.
    EXPECT_EQ(page.value("posted.map((t) => JSON.parse(t))"),
              json::parse(R"([{"invoke":"get_state","args":null},
                              {"invoke":"login","args":{"service":"Claude"}},
                              {"hide":true}])"));
    // The rejection is the plain error text, as the pages expect.
    EXPECT_EQ(page.value("results"), json::parse(R"([["thrown","object"],["ok",{"claude":"in"}],
                                                     ["err","unknown service"],["ok",null]])"));
}

TEST(PageApi, EventsReachEveryListenerInOrderWithTheirPayloadIntact) {
    PageContext page("main");
    page.run(R"JS(
      var got = [];
      kivo.listen("state", (p) => got.push(["a", p]));
      kivo.listen("state", () => { throw "boom"; });
      const off = kivo.listen("state", (p) => got.push(["c", p]));
      kivo.listen("hud", (p) => got.push(["hud", p]));
    )JS");
    // Quotes, a closing script tag, a backslash, U+2028, an apostrophe and non-ASCII letters must
    // all reach the listeners unchanged through event_script.
    json payload = {{"text", "\"quoted\" </script> \\ line\u2028sep 'x' Tiếng Việt"},
                    {"n", 0.5},
                    {"list", {1, nullptr, true}}};
    page.run(event_script("state", payload));
    // Once off() runs, only listeners "a" and the throwing one remain for "state", so the second
    // event adds just ["a",1] while the throw is logged again.
    page.run("off();");
    page.run(event_script("state", 1));
    page.run(event_script("other", 2));  // nobody listens: nothing happens
    json expected = json::array({json::array({"a", payload}), json::array({"c", payload}),
                                 json::array({"a", 1})});
    EXPECT_EQ(page.value("got"), expected);
    // Each of the two "state" events logs one "error:boom" through console.error, and the throw
    // does not stop listener "c" from getting the first payload.
    EXPECT_EQ(page.value("log"), json::parse(R"(["error:boom","error:boom"])"));
}

TEST(PageApi, EventTextThatIsNotUtf8IsReplacedNotRefused) {
    PageContext page("hud");
    page.run("var got = []; kivo.listen('hud', (p) => got.push(p));");
    // The bytes 0xff and 0xfe are not valid UTF-8; each one becomes U+FFFD, so the page sees "ab"
    // followed by two replacement characters.
    std::string bad = "ab\xff\xfe";
    std::string script = event_script("hud", json{{"text", bad}});
    page.run(script);
    EXPECT_EQ(page.value("got"), json::parse(R"([{"text":"ab\ufffd\ufffd"}])"));
    // Before the page API exists (a page still loading) an event is dropped without an error.
    PageContext bare("main");
    EXPECT_EQ(bare.run("delete window.kivo; 'ok'"), "ok");
    // The event script runs with a window that has no kivo object and completes normally, so the
    // expression after it still yields 'ok'.
    EXPECT_EQ(bare.run("var w = {}; (function (window) { " + event_script("state", 1) +
                       " })(w); 'ok'"),
              "ok");
}

TEST(PageMessages, DecodeInvokeHideAndRejectTheRest) {
    auto invoke = decode_page_message(R"({"invoke":"copy_text","args":{"text":"x"}})");
    ASSERT_TRUE(invoke);
    EXPECT_EQ(invoke->kind, PageMessage::Kind::Invoke);
    EXPECT_EQ(invoke->command, "copy_text");
    EXPECT_EQ(invoke->args, json({{"text", "x"}}));
    auto no_args = decode_page_message(R"({"invoke":"get_state","args":null})");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_null());
    auto hide = decode_page_message(R"({"hide":true})");
    ASSERT_TRUE(hide);
    EXPECT_EQ(hide->kind, PageMessage::Kind::HideWindow);
    // Empty text, non-objects, broken JSON, a non-string command, a non-true hide and args without
    // invoke are all refused.
    for (const char* bad : {"", "null", "[]", "{", R"({"invoke":3})", R"({"hide":1})",
                            R"({"args":{}})", "\"get_state\""})
        EXPECT_FALSE(decode_page_message(bad)) << bad;
}

TEST(PageMessages, OneMessageIsCappedAtSixteenMebibytes) {
    const std::string frame = R"({"invoke":"bridge_event","args":{"ev":""}})";
    std::string at_cap = frame;
    // The frame ends in "}} after the empty ev string, so inserting three bytes from the end fills
    // ev with just enough "a"s to make the whole message exactly MAX_PAGE_MESSAGE_BYTES, which the
    // next line checks is 16777216.
    at_cap.insert(at_cap.size() - 3, MAX_PAGE_MESSAGE_BYTES - frame.size(), 'a');
    ASSERT_EQ(at_cap.size(), 16u * 1024 * 1024);
    auto fits = decode_page_message(at_cap);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->args["ev"].get_ref<const std::string&>().size(), at_cap.size() - frame.size());
    std::string over = at_cap;
    // One more byte past the cap is refused with "page message too large".
    over.insert(over.size() - 3, "a");
    auto refused = decode_page_message(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "page message too large");
}

TEST(AssetAddresses, NameTheEmbeddedFileOrNothing) {
    struct Case {
        const char* url;
        std::optional<std::string> name;
    };
    // Only the kivo scheme with host exactly "app" and a single path segment names a file; an
    // empty path means index.html, the query and fragment are dropped, and "..", whether plain or
    // percent-encoded, is refused.
    const Case cases[] = {
        {"kivo://app/index.html", "index.html"},
        {"kivo://app/hud.html?x=1#top", "hud.html"},
        {"kivo://app/", "index.html"},
        {"kivo://app", "index.html"},
        {"kivo://app/sub/file.js", std::nullopt},
        {"kivo://app/..", std::nullopt},
        {"kivo://app/%2e%2e", std::nullopt},
        {"kivo://app.evil/index.html", std::nullopt},
        {"kivo://other/index.html", std::nullopt},
        {"https://app/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_name(c.url), c.name) << c.url;
    EXPECT_TRUE(is_asset_url("kivo://app/index.html"));
    // The bare address maps to index.html in asset_name, yet is_asset_url still rejects it without
    // a path.
    EXPECT_FALSE(is_asset_url("kivo://app"));
    EXPECT_FALSE(is_asset_url("kivo://application/index.html"));
    EXPECT_FALSE(is_asset_url("data:text/html,kivo://app/"));
    EXPECT_EQ(asset_mime_type("app.js"), "text/javascript");
    EXPECT_EQ(asset_mime_type("styles.css"), "text/css");
    EXPECT_EQ(asset_mime_type("index.html"), "text/html");
    EXPECT_EQ(asset_mime_type("kivo-128.png"), "image/png");
    // An unknown or missing extension falls back to the generic binary type.
    EXPECT_EQ(asset_mime_type("README"), "application/octet-stream");
}

}  // namespace
}  // namespace kivo
