// Service endpoints: the real defaults, and the whole set replaced from a file for tests.
#include "core/endpoints.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

// With KIVO_ENDPOINTS cleared, load_endpoints uses its built-in defaults; speech_host and
// voice_console_host are derived from the origins, while voice_api_host is a plain field.
TEST(Endpoints, DefaultsAreTheRealServices) {
    test::ScopedEnv env("KIVO_ENDPOINTS", nullptr);
    auto e = load_endpoints();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->speech_host(), "claude.ai");
    EXPECT_EQ(e->voice_console_host(), "console.x.ai");
    EXPECT_EQ(e->voice_api_host, "api.x.ai");
}

// speech_host_name drops a numeric port after the host and keeps an IPv6 literal in its brackets,
// with or without a port. A colon followed by a non-number stays part of the name.
TEST(Endpoints, SpeechHostNameLeavesOutThePort) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://claude.ai", "claude.ai"}, {"https://speech.localhost:8443", "speech.localhost"},
        {"https://[::1]:8443", "[::1]"},    {"https://[::1]", "[::1]"},
        {"https://odd:name", "odd:name"},
    };
    for (const auto& [origin, name] : cases) {
        Endpoints e;
        e.speech_origin = origin;
        EXPECT_EQ(e.speech_host_name(), name) << origin;
    }
}

// When KIVO_ENDPOINTS names a file, its members override the defaults and all other members keep
// them. Unlike speech_host_name, speech_host keeps the port.
TEST(Endpoints, FileReplacesTheSetAndBadFilesAreErrors) {
    test::TempDir dir;
    auto write = [&](const char* name, const char* text) {
        auto p = dir.path() / name;
        std::ofstream(p) << text;
        return p;
    };
    auto good = write("good.json", R"({"speech_origin":"https://speech.localhost:8443",
                                       "voice_cluster_base":"https://cluster.voice.localhost"})");
    test::ScopedEnv env("KIVO_ENDPOINTS", good.c_str());
    auto e = load_endpoints();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->speech_host(), "speech.localhost:8443");
    EXPECT_EQ(e->voice_cluster_base, "https://cluster.voice.localhost");
    EXPECT_EQ(e->voice_console_origin, "https://console.x.ai");

    // With no such member in the file, the extra sign-in origins are empty.
    EXPECT_TRUE(e->sign_in_extra_origins.empty());

    // Sign-in windows may also show the origins a test configuration names; only origins.
    auto extra = load_endpoints_file(
        write("extra.json", R"({"sign_in_extra_origins":["http://127.0.0.1:8080"]})"));
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->sign_in_extra_origins, std::vector<std::string>{"http://127.0.0.1:8080"});
    // The member must be an array of strings that are each an origin. A bare string, a number, or
    // non-origin text makes the whole file an error.
    for (const char* bad : {R"({"sign_in_extra_origins":"http://127.0.0.1:8080"})",
                            R"({"sign_in_extra_origins":[1]})",
                            R"({"sign_in_extra_origins":["not an origin"]})"})
        EXPECT_FALSE(load_endpoints_file(write("extra-bad.json", bad)).has_value()) << bad;

    // Unparseable JSON, a member of the wrong type and a missing file are all errors as well.
    EXPECT_FALSE(load_endpoints_file(write("bad.json", "{")).has_value());
    EXPECT_FALSE(load_endpoints_file(write("num.json", R"({"voice_api_host":1})")).has_value());
    EXPECT_FALSE(load_endpoints_file(dir.path() / "missing.json").has_value());
}

// voice_sign_in_url joins the accounts origin, /sign-in, and a redirect query value.
TEST(Endpoints, VoiceSignInAddress) {
    Endpoints e;
    EXPECT_EQ(e.voice_sign_in_url(), "https://accounts.x.ai/sign-in?redirect=cloud-console");
    EXPECT_EQ(e.voice_domain, "x.ai");
    // A redirect given as an address is escaped as one query value.
    e.voice_accounts_origin = "https://accounts.voice.localhost:9002";
    e.voice_sign_in_redirect = "https://console.voice.localhost:9002/?a=1&b=é";
    // Every reserved character, including ':' and '/', is percent-encoded, and é goes as its UTF-8
    // bytes %C3%A9.
    EXPECT_EQ(e.voice_sign_in_url(),
              "https://accounts.voice.localhost:9002/sign-in?redirect="
              "https%3A%2F%2Fconsole.voice.localhost%3A9002%2F%3Fa%3D1%26b%3D%C3%A9");
    test::TempDir dir;
    auto file = dir.path() / "e.json";
    // A redirect read from the file is stored as written, here a bare path.
    std::ofstream(file) << R"({"voice_sign_in_redirect":"/home"})";
    EXPECT_EQ(load_endpoints_file(file)->voice_sign_in_redirect, "/home");
}

// url_origin lowercases the host and drops the path and query. It returns an empty string for a
// URL with userinfo, for about:blank, and for empty input.
TEST(Endpoints, UrlOrigin) {
    EXPECT_EQ(url_origin("https://Claude.AI/robots.txt"), "https://claude.ai");
    EXPECT_EQ(url_origin("https://claude.ai"), "https://claude.ai");
    EXPECT_EQ(url_origin("https://claude.ai?x"), "https://claude.ai");
    EXPECT_EQ(url_origin("https://a@claude.ai/"), "");
    EXPECT_EQ(url_origin("about:blank"), "");
    EXPECT_EQ(url_origin(""), "");
}

}  // namespace
}  // namespace kivo
