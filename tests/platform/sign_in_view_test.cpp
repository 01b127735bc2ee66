// What a sign-in window's title says about the page it shows, and where its pages may go.
#include "platform/sign_in_view.hpp"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

TEST(SignInView, TheTitleNamesTheHostAndSaysWhenItIsNotSecure) {
    struct Case {
        const char* base;
        const char* url;
        bool secure;
        const char* title;
    };
    const Case cases[] = {
        {"Đăng nhập Claude", "https://claude.ai/login", true, "Đăng nhập Claude — claude.ai"},
        {"Đăng nhập Claude", "https://evil.example/login", true, "Đăng nhập Claude — evil.example"},
        {"Đăng nhập Claude", "https://claude.ai/login", false,
         "Đăng nhập Claude — claude.ai (không an toàn)"},
        {"Đăng nhập Grok (x.ai)", "http://127.0.0.1:8080/sign-in", false,
         "Đăng nhập Grok (x.ai) — 127.0.0.1:8080 (không an toàn)"},
        {"Đăng nhập Claude", "https://user:pw@claude.ai/", true, "Đăng nhập Claude — claude.ai"},
        // Nothing loaded yet, or a page without a host: the base alone.
        {"Đăng nhập Claude", "", false, "Đăng nhập Claude"},
        {"Đăng nhập Claude", "about:blank", false, "Đăng nhập Claude"},
        // A pop-up whose page has no title.
        {"", "https://provider.example/authorize", true, "provider.example"},
    };
    for (const auto& c : cases) EXPECT_EQ(sign_in_title(c.base, c.url, c.secure), c.title) << c.url;
}

TEST(SignInView, PagesStayOnHttpsOrTheConfiguredOrigins) {
    const std::vector<std::string> extra = {"http://127.0.0.1:8080"};
    const std::pair<const char*, bool> cases[] = {
        {"https://claude.ai/login", true},
        {"HTTPS://accounts.x.ai/sign-in", true},
        {"https://provider.example:8443/authorize?x=1", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"http://127.0.0.1:8080/sign-in", true},
        {"HTTP://127.0.0.1:8080", true},
        {"http://127.0.0.1:8081/sign-in", false},
        {"http://claude.ai/login", false},
        {"http://127.0.0.1:8080@evil.example/", false},
        {"data:text/html,<form>", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"kivo://app/index.html", false},
        {"blob:https://claude.ai/1234", false},
        {"about:config", false},
        {"wss://claude.ai/", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(sign_in_navigation_allowed(url, extra), allowed) << url;
    EXPECT_FALSE(sign_in_navigation_allowed("http://127.0.0.1:8080/", {}));
}

}  // namespace
}  // namespace kivo::platform
