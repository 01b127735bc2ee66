// Voice-service tokens against the real bridge client, a fake page and a manual clock: the cache,
// what each token answer means, the proof and the options of an authorised call, the client
// secret's retry, the sign-in check and what reaches the log.
#include "grok/tokens.hpp"

#include <gtest/gtest.h>

#include <set>

#include "bridge/bridges.hpp"
#include "kit/base64.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"
#include "support/service_state.hpp"
#include "support/temp_dir.hpp"

namespace kivo::grok {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeRelay;
using test::RelayedFetch;

constexpr const char* CONSOLE = "https://console.voice.localhost:9002";

// voice_domain is the name that appears at the start of the token log lines checked in the last
// test.
Endpoints test_endpoints() {
    Endpoints e;
    e.speech_origin = "https://speech.localhost:9001";
    e.voice_console_origin = CONSOLE;
    e.voice_domain = "voice.localhost";
    return e;
}

// Swaps the URL-safe alphabet for the standard one and pads to a multiple of 4 before the standard
// decoder runs. For example, 86 characters are padded to 88 and decode to 64 bytes. A decode
// failure is recorded as a test failure and yields an empty string.
std::string base64url_decode(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text += '=';
    auto bytes = bridge::base64_decode(text);
    EXPECT_TRUE(bytes) << text;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Splits at every dot. When find returns npos, substr takes the rest of the string, that last part
// is pushed, and the loop ends. Text without a dot gives one part, and "a..b" gives an empty
// middle part.
std::vector<std::string> split_jws(const std::string& jws) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = jws.find('.', start);
        parts.push_back(jws.substr(start, dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

class TokensTest : public ::testing::Test, protected test::ServiceState {
  protected:
    // ready_both() marks both bridges ready, so no fetch waits for a page.
    TokensTest() : ServiceState(test_endpoints()) { relay.ready_both(); }

    // The token endpoint hands out tok1, tok2, ...; other addresses answer `api`.
    void serve_tokens(std::function<bridge::BridgeResponse(const RelayedFetch&)> api = {}) {
        // Every fetch to TOKEN_PATH gets the next token in turn: ++issued makes the first "tok1".
        // Any other address goes to api when one is given, and otherwise gets a 404.
        relay.on_fetch([this, api](const RelayedFetch& f) -> std::optional<bridge::BridgeResponse> {
            if (f.url.ends_with(TOKEN_PATH))
                return FakeRelay::answer(
                    200, json{{"access_token", "tok" + std::to_string(++issued)}}.dump());
            if (api) return api(f);
            return FakeRelay::answer(404);
        });
    }
    // Counts the recorded fetches to TOKEN_PATH; relay.clear() resets this count.
    std::size_t token_requests() const { return relay.fetches(TOKEN_PATH).size(); }

    FakeRelay relay{*shell, *state.bridges};
    int issued = 0;
};

TEST_F(TokensTest, TheTokenRequestCarriesOnlyThePublicKey) {
    serve_tokens();
    ASSERT_EQ(fetch_access_token(state, false), "tok1");
    auto sent = relay.fetches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, bridge::BridgeKind::Xai);
    EXPECT_EQ(sent[0].url, std::string(CONSOLE) + "/v1/dpop/token");
    // Each coordinate encodes to 43 unpadded base64url characters, which is the length for 32
    // bytes: 256 bits over 6 bits per character, rounded up.
    const std::string x = bridge::base64url_encode(state.proof_key.x());
    const std::string y = bridge::base64url_encode(state.proof_key.y());
    ASSERT_EQ(x.size(), 43u);
    ASSERT_EQ(y.size(), 43u);
    // options is dumped with sorted keys. The body is itself compact JSON inside a string, and it
    // holds only the public jwk: crv, kty, x and y.
    EXPECT_EQ(sent[0].options.dump(),
              R"({"body":"{\"jwk\":{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\")" + x +
                  R"(\",\"y\":\")" + y +
                  R"(\"}}","headers":{"content-type":"application/json"},"method":"POST"})");
}

TEST_F(TokensTest, ACachedTokenServesFor239WholeSeconds) {
    serve_tokens();
    ASSERT_EQ(fetch_access_token(state, false), "tok1");
    // A token fetched at time 0 is still served at 239.9 s. The request at 240.0 s below fetches a
    // new one, so a token is served only while it is less than 240 s old.
    clock.advance(239900ms);
    EXPECT_EQ(fetch_access_token(state, false), "tok1");
    EXPECT_EQ(token_requests(), 1u);
    clock.advance(100ms);  // 240.0 s
    EXPECT_EQ(fetch_access_token(state, false), "tok2");
    EXPECT_EQ(token_requests(), 2u);
    // A forced request never reads the cache, but writes it.
    EXPECT_EQ(fetch_access_token(state, true), "tok3");
    EXPECT_EQ(fetch_access_token(state, false), "tok3");
    EXPECT_EQ(token_requests(), 3u);
}

TEST_F(TokensTest, WhatEachTokenAnswerMeans) {
    struct Case {
        const char* what;
        bridge::BridgeResponse answer;
        std::optional<std::string> token;  // nothing: an error
        TokenError error;
        bool cache_kept;  // the older token is still served afterwards
        SignInStatus status;
    };
    // Observed rules. An empty access_token still counts as a token. A 401, or a 403 with a JSON
    // content type that is not challenged, means signed out and empties the cache. A challenged
    // 403, HTML, a missing or non-string member, a 500, or no answer each fail and keep the cache.
    const std::vector<Case> cases = {
        {"token",
         FakeRelay::answer(200, R"({"access_token":"new","expires_in":300})"),
         "new",
         {},
         false,
         SignInStatus::In},
        {"empty token",
         FakeRelay::answer(200, R"({"access_token":""})"),
         "",
         {},
         false,
         SignInStatus::In},
        {"401", FakeRelay::answer(401, "{}"), {}, TokenError::SignedOut, false, SignInStatus::Out},
        {"401 html",
         FakeRelay::answer(401, "<p>", "text/html"),
         {},
         TokenError::SignedOut,
         false,
         SignInStatus::Out},
        {"403 json",
         FakeRelay::answer(403, "{}", "application/json; charset=utf-8"),
         {},
         TokenError::SignedOut,
         false,
         SignInStatus::Out},
        {"403 json challenged",
         FakeRelay::answer(403, "{}", "application/json", true),
         {},
         TokenError::Failed,
         true,
         SignInStatus::Unknown},
        {"403 html",
         FakeRelay::answer(403, "<html>", "text/html"),
         {},
         TokenError::Failed,
         true,
         SignInStatus::Unknown},
        {"200 not json",
         FakeRelay::answer(200, "<html>", "text/html"),
         {},
         TokenError::Failed,
         true,
         SignInStatus::Unknown},
        {"200 no member",
         FakeRelay::answer(200, R"({"token":"x"})"),
         {},
         TokenError::Failed,
         true,
         SignInStatus::Unknown},
        {"200 number",
         FakeRelay::answer(200, R"({"access_token":7})"),
         {},
         TokenError::Failed,
         true,
         SignInStatus::Unknown},
        {"500", FakeRelay::answer(500, "{}"), {}, TokenError::Failed, true, SignInStatus::Unknown},
        {"no answer",
         FakeRelay::answer(0, "", ""),
         {},
         TokenError::Failed,
         true,
         SignInStatus::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs twice, once through a forced token fetch and once through the sign-in
        // check, so both must read the answer the same way.
        for (bool via_check : {false, true}) {
            // Storing "older" under the current generation gives every pass a cached token that
            // the answer may keep, replace or clear.
            state.token_cache.store("older", clock.now(), state.token_cache.generation());
            relay.on_fetch([&](const RelayedFetch&) { return c.answer; });
            if (via_check) {
                state.set_grok_status(SignInStatus::Unknown);
                EXPECT_EQ(check_voice_sign_in(state), c.status);
                EXPECT_EQ(state.grok_status(), c.status);
            } else {
                auto got = fetch_access_token(state, true);
                if (c.token)
                    EXPECT_EQ(got, *c.token);
                else
                    EXPECT_EQ(got, std::unexpected(c.error));
            }
            // With every later fetch getting a 500, a plain fetch shows what the cache now holds.
            // A kept "older", the new token, and an empty cache each give a different result.
            relay.on_fetch([](const RelayedFetch&) { return FakeRelay::answer(500); });
            auto after = fetch_access_token(state, false);
            if (c.cache_kept)
                EXPECT_EQ(after, "older");
            else if (c.token)
                EXPECT_EQ(after, *c.token);
            else
                EXPECT_FALSE(after.has_value());  // emptied: asked again (and failed)
        }
    }
}

TEST_F(TokensTest, TheProofIsAnES256JwtForThatUrlAndToken) {
    // Token "abc" with no body. The ath claim is derived from the token.
    json options = authorized_init(state, "/v1/tts", "abc", std::nullopt);
    const std::string proof = options["headers"]["dpop"];
    auto parts = split_jws(proof);
    ASSERT_EQ(parts.size(), 3u);

    const std::string x = bridge::base64url_encode(state.proof_key.x());
    const std::string y = bridge::base64url_encode(state.proof_key.y());
    // The protected header is compact, has sorted keys, and carries the same public jwk as the
    // token request.
    EXPECT_EQ(base64url_decode(parts[0]),
              R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")" + x + R"(","y":")" + y +
                  R"("},"typ":"dpop+jwt"})");
    const std::string claims = base64url_decode(parts[1]);
    auto c = json::parse(claims);
    // compact_json re-serialises the parsed claims, so equality shows they were sent compact and
    // in key order.
    EXPECT_EQ(compact_json(c), claims);  // compact, members in ascending order
    EXPECT_EQ(c.size(), 5u);
    // SHA-256("abc") = ba7816bf 8f01cfea ... in base64url.
    EXPECT_EQ(c["ath"], "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(c["htm"], "POST");
    EXPECT_EQ(c["htu"], std::string(CONSOLE) + "/v1/tts");
    EXPECT_EQ(c["iat"], 1'700'000'000);  // the manual clock's wall time, whole seconds
    // 22 characters is the unpadded base64url length of 16 bytes.
    EXPECT_EQ(c["jti"].get<std::string>().size(), 22u);

    // r || s, 64 bytes: 86 characters, and it verifies over header "." claims.
    ASSERT_EQ(parts[2].size(), 86u);
    std::string sig = base64url_decode(parts[2]);
    ASSERT_EQ(sig.size(), 64u);
    P256Key::Signature raw{};
    std::copy(sig.begin(), sig.end(), raw.begin());
    std::string input = parts[0] + "." + parts[1];
    EXPECT_TRUE(state.proof_key.verify_es256(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), raw));
    // Flipping one bit of the header must make verification fail, which shows the check above was
    // not vacuous.
    input[0] ^= 1;
    EXPECT_FALSE(state.proof_key.verify_es256(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), raw));
}

TEST_F(TokensTest, TwoProofsInTheSameSecondDiffer) {
    std::set<std::string> jtis;
    std::set<std::string> signatures;
    // Two proofs are made with the clock unchanged, so the iat values match and only jti and the
    // signature can differ.
    for (int i = 0; i < 2; ++i) {
        auto parts =
            split_jws(authorized_init(state, "/v1/tts", "t", std::nullopt)["headers"]["dpop"]);
        jtis.insert(json::parse(base64url_decode(parts[1]))["jti"].get<std::string>());
        signatures.insert(parts[2]);
    }
    EXPECT_EQ(jtis.size(), 2u);
    EXPECT_EQ(signatures.size(), 2u);
}

TEST_F(TokensTest, OptionsWithAndWithoutABody) {
    json bare = authorized_init(state, "/v1/tts", "tok", std::nullopt);
    // Without a body the options hold only method and headers, and the headers hold only
    // authorization and dpop.
    EXPECT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare["method"], "POST");
    ASSERT_EQ(bare["headers"].size(), 2u);
    EXPECT_EQ(bare["headers"]["authorization"], "DPoP tok");
    EXPECT_TRUE(bare["headers"]["dpop"].is_string());

    // The body is serialised compact with sorted keys. é stays unescaped and "/" is left alone,
    // while the newline becomes \n. content-type is added only when there is a body.
    json full = authorized_init(state, "/v1/tts", "tok", json{{"z", 1}, {"a", "é/\n"}});
    EXPECT_EQ(full.size(), 3u);
    EXPECT_EQ(full["body"], "{\"a\":\"é/\\n\",\"z\":1}");
    ASSERT_EQ(full["headers"].size(), 3u);
    EXPECT_EQ(full["headers"]["content-type"], "application/json");
}

TEST_F(TokensTest, ClientSecretRetriesOnceWithANewTokenThenSignsOut) {
    // Every call except a token request gets 401, so the client secret is refused with both the
    // cached token and the new one.
    serve_tokens([](const RelayedFetch&) { return FakeRelay::answer(401, "{}"); });
    // This fetch puts "tok1" in the cache. relay.clear() then empties the record, so the counts
    // below cover only fetch_client_secret.
    ASSERT_EQ(fetch_access_token(state, false), "tok1");  // a fresh cached token
    relay.clear();

    EXPECT_EQ(fetch_client_secret(state), std::unexpected(VoiceError::SignedOut));
    auto secrets = relay.fetches(CLIENT_SECRETS_PATH);
    ASSERT_EQ(secrets.size(), 2u);
    EXPECT_EQ(secrets[0].options["headers"]["authorization"], "DPoP tok1");
    EXPECT_EQ(secrets[1].options["headers"]["authorization"], "DPoP tok2");
    // The order on the wire: secret with the cached token, new token, secret with it.
    auto all = relay.fetches();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[1].url.ends_with(TOKEN_PATH));
    EXPECT_EQ(secrets[0].url, std::string(CONSOLE) + "/v1/realtime/client_secrets");
    EXPECT_EQ(secrets[0].options["body"], R"({"session":{"model":"grok-voice-think-fast-2.0"}})");
    // The refused new token is not kept: the next caller asks again.
    EXPECT_EQ(fetch_access_token(state, false), "tok3");
}

TEST_F(TokensTest, ATokenAnsweredAfterTheCacheWasEmptiedIsNotKept) {
    // Sign-out empties the cache while a token request is on its way: the answer is for the
    // account that was signed in when it left, so its caller gets it but nobody after.
    relay.on_fetch([this](const RelayedFetch&) {
        state.token_cache.clear();
        return FakeRelay::answer(200, json{{"access_token", "old-account"}}.dump());
    });
    // The caller that was waiting still gets "old-account".
    EXPECT_EQ(fetch_access_token(state, false), "old-account");
    serve_tokens();
    EXPECT_EQ(fetch_access_token(state, false), "tok1");
    // The second fetch returns "tok1" from the cache, which shows that "old-account" was never
    // stored.
    EXPECT_EQ(fetch_access_token(state, false), "tok1");
}

TEST_F(TokensTest, ClientSecretAnswers) {
    struct Case {
        const char* what;
        bridge::BridgeResponse token_answer;
        bridge::BridgeResponse secret_answer;
        std::expected<std::string, VoiceError> result;
        std::size_t secret_requests;
    };
    const auto tok = FakeRelay::answer(200, R"({"access_token":"t"})");
    // 401 on the secret triggers one retry with a new token, hence 2 secret requests. A failed
    // token means no secret request at all: signed out maps to SignedOut, and a 503 maps to
    // Unreachable.
    const std::vector<Case> cases = {
        {"secret", tok, FakeRelay::answer(200, R"({"value":"cs_1","expires_at":1})"), "cs_1", 1},
        {"429", tok, FakeRelay::answer(429, "{}"), std::unexpected(VoiceError::RateLimited), 1},
        {"200 not json", tok, FakeRelay::answer(200, "value"),
         std::unexpected(VoiceError::NoAnswer), 1},
        {"200 empty value", tok, FakeRelay::answer(200, R"({"value":""})"),
         std::unexpected(VoiceError::NoAnswer), 1},
        {"200 number value", tok, FakeRelay::answer(200, R"({"value":5})"),
         std::unexpected(VoiceError::NoAnswer), 1},
        {"500", tok, FakeRelay::answer(500, "{}"), std::unexpected(VoiceError::Unreachable), 1},
        {"no answer", tok, FakeRelay::answer(0, "", ""), std::unexpected(VoiceError::Unreachable),
         1},
        {"401 then secret", tok, FakeRelay::answer(401), std::unexpected(VoiceError::SignedOut), 2},
        {"signed out", FakeRelay::answer(401, "{}"), FakeRelay::answer(200, R"({"value":"x"})"),
         std::unexpected(VoiceError::SignedOut), 0},
        {"token failed", FakeRelay::answer(503, "{}"), FakeRelay::answer(200, R"({"value":"x"})"),
         std::unexpected(VoiceError::Unreachable), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty cache and an empty record, so the first fetch is always a
        // token request.
        state.token_cache.clear();
        relay.clear();
        relay.on_fetch([&](const RelayedFetch& f) {
            return f.url.ends_with(TOKEN_PATH) ? c.token_answer : c.secret_answer;
        });
        EXPECT_EQ(fetch_client_secret(state), c.result);
        EXPECT_EQ(relay.fetches(CLIENT_SECRETS_PATH).size(), c.secret_requests);
    }
}

TEST_F(TokensTest, LogLinesNameStatusesButNoTokenSecretOrProof) {
    test::ScopedEnv debug("KIVO_DEBUG", "1");
    // Points the config home at a folder that does not exist.
    test::ScopedEnv folder("XDG_CONFIG_HOME", "/nonexistent-kivo-tokens-test");
    serve_tokens(
        [](const RelayedFetch&) { return FakeRelay::answer(200, R"({"value":"cs_secret"})"); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_voice_sign_in(state), SignInStatus::In);
    EXPECT_EQ(fetch_client_secret(state), "cs_secret");
    relay.on_fetch(
        [](const RelayedFetch&) { return FakeRelay::answer(403, "{}", "application/json", true); });
    EXPECT_EQ(check_voice_sign_in(state), SignInStatus::Unknown);
    relay.on_fetch([](const RelayedFetch&) { return FakeRelay::answer(401, "{}"); });
    EXPECT_EQ(check_voice_sign_in(state), SignInStatus::Out);
    const std::string log = testing::internal::GetCapturedStderr();
    // Each token request logs the domain, the status and the challenged flag, and each sign-in
    // check logs its result. The successful fetch_client_secret adds no line. No token, secret or
    // proof appears in the log.
    EXPECT_EQ(log,
              "kivo: voice.localhost token: 200 challenged=false\n"
              "kivo: grok sign-in: In\n"
              "kivo: voice.localhost token: 403 challenged=true\n"
              "kivo: grok sign-in: Unknown\n"
              "kivo: voice.localhost token: 401 challenged=false\n"
              "kivo: grok sign-in: Out\n");
}

}  // namespace
}  // namespace kivo::grok
