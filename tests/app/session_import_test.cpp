// The session import and the start-up sign-in job: decoding the file, widening domain cookies
// over the known hosts, what is never stored, the expiry range, and the checks that follow.
#include "app/session_import.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <fstream>
#include <future>

#include "app/start_up_sign_in.hpp"
#include "bridge/bridges.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"
#include "support/service_state.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using json = nlohmann::json;
using Calls = std::vector<std::string>;
using test::FakeRelay;
using test::RelayedFetch;

// Local endpoints with explicit ports, so host matching and widening can be checked without the
// real domains; known_hosts drops the ports, as the bare host names expected below show.
Endpoints test_endpoints() {
    Endpoints e;
    e.speech_origin = "https://speech.localhost:9001";
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_accounts_origin = "https://accounts.voice.localhost:9002";
    e.voice_api_host = "api.voice.localhost:9002";
    e.voice_domain = "voice.localhost";
    return e;
}

// Whether decode_import accepts each text: the whole input must be one JSON array of objects with
// string name, value and domain, and nothing may follow the array. Unknown keys are ignored, and
// expires may be null or a negative integer. A fractional, quoted or 2^64-1 expires is refused, as
// is a null path, a numeric flag or a non-object entry.
TEST(ImportDecoding, Table) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"([])", true},
        {R"([{"name":"a","value":"b","domain":"x"}])", true},
        {R"([{"name":"a","value":"b","domain":"x","expires":null,"other":[1]}])", true},
        {R"([{"name":"a","value":"b","domain":"x","expires":-5}])", true},
        {R"({"name":"a","value":"b","domain":"x"})", false},  // not an array
        {R"("[]")", false},
        {R"([{"name":"a","value":"b","domain":"x"}] x)", false},
        {R"([{"name":"a","value":"b"}])", false},  // no domain
        {R"([{"name":"a","domain":"x"}])", false},
        {R"([{"value":"b","domain":"x"}])", false},
        {R"([{"name":"a","value":"b","domain":"x","expires":1.5}])", false},
        {R"([{"name":"a","value":"b","domain":"x","expires":"1"}])", false},
        {R"([{"name":"a","value":"b","domain":"x","expires":18446744073709551615}])", false},
        {R"([{"name":"a","value":"b","domain":"x","path":null}])", false},
        {R"([{"name":"a","value":"b","domain":"x","secure":1}])", false},
        {R"([{"name":"a","value":"b","domain":7}])", false},
        {R"([{"name":"a","value":"b","domain":"x"}, 3])", false},
        {"", false},
    };
    // The second argument names the one cookie that page script reads; the decoded entries below
    // show it changing only the http_only default.
    for (const auto& c : cases)
        EXPECT_EQ(decode_import(c.text, "org").has_value(), c.ok) << c.text;

    // Four entries check the defaults: a missing path becomes "/" and a missing expires becomes
    // nullopt. The domain is lowercased ("E.Example" becomes "e.example") and a leading dot is
    // kept (".d"). Flags given as false in the file stay false.
    auto full = decode_import(
        R"([{"name":"n","value":"v","domain":".d","path":"/p","expires":9,"http_only":false,"secure":false},
            {"name":"m","value":"","domain":"E.Example"},
            {"name":"org","value":"o","domain":"e"},
            {"name":"org","value":"o","domain":"e","http_only":true}])",
        "org");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 4u);
    // Fields compare in the order name, value, domain, path, expires, http_only, secure.
    EXPECT_EQ((*full)[0], (ImportedCookie{"n", "v", ".d", "/p", 9, false, false}));
    // Flags left out hide the cookie from page scripts and keep it to HTTPS; only the cookie the
    // program reads from page script is readable unless the file says otherwise.
    EXPECT_EQ((*full)[1], (ImportedCookie{"m", "", "e.example", "/", std::nullopt, true, true}));
    // The cookie named by the second argument defaults to http_only false, but still to secure
    // true.
    EXPECT_EQ((*full)[2], (ImportedCookie{"org", "o", "e", "/", std::nullopt, false, true}));
    // An explicit http_only true wins even for that name, so the default only fills a missing key.
    EXPECT_EQ((*full)[3], (ImportedCookie{"org", "o", "e", "/", std::nullopt, true, true}));
}

TEST(ImportDecoding, WideningChallengeNamesAndExpiryRange) {
    // The host of each endpoint, in a fixed order with the ports stripped; voice_domain itself is
    // not in the list.
    const auto known = known_hosts(test_endpoints());
    EXPECT_EQ(known, (std::vector<std::string>{"speech.localhost", "console.voice.localhost",
                                               "accounts.voice.localhost", "api.voice.localhost"}));
    // A leading dot widens the cookie: first the bare domain, then each known host ending in "."
    // plus that domain, in known_hosts order. The speech host is not under ".voice.localhost", so
    // it is left out.
    EXPECT_EQ(cookie_hosts(".voice.localhost", known),
              (std::vector<std::string>{"voice.localhost", "console.voice.localhost",
                                        "accounts.voice.localhost", "api.voice.localhost"}));
    EXPECT_EQ(cookie_hosts(".speech.localhost", known),
              std::vector<std::string>{"speech.localhost"});
    // Without a leading dot the cookie stays on that one host.
    EXPECT_EQ(cookie_hosts("console.voice.localhost", known),
              std::vector<std::string>{"console.voice.localhost"});
    // A dot-domain one level up matches every known host; the import test below shows such a
    // cookie (".localhost") left out before any widening.
    EXPECT_EQ(cookie_hosts(".localhost", known),
              (std::vector<std::string>{"localhost", "speech.localhost", "console.voice.localhost",
                                        "accounts.voice.localhost", "api.voice.localhost"}));
    // Only a whole label matches: "xvoice.localhost" is not under "voice.localhost".
    EXPECT_EQ(cookie_hosts(".voice.localhost", {"xvoice.localhost"}),
              std::vector<std::string>{"voice.localhost"});
    // The real hosts.
    EXPECT_EQ(cookie_hosts(".x.ai", known_hosts(Endpoints{})),
              (std::vector<std::string>{"x.ai", "console.x.ai", "accounts.x.ai", "api.x.ai"}));

    // Only the services' own domains: their hosts and the voice service's shared domain.
    for (const char* domain : {".voice.localhost", "voice.localhost", "console.voice.localhost",
                               ".api.voice.localhost", "speech.localhost", ".speech.localhost"})
        EXPECT_TRUE(is_service_domain(domain, known, "voice.localhost")) << domain;
    // Refused: a parent of the shared domain, an unknown sibling under it, a name that merely ends
    // in the same letters, a known host with a further suffix, and the empty or lone-dot domain.
    for (const char* domain : {".localhost", "localhost", "evil.localhost", "xvoice.localhost",
                               "speech.localhost.evil.test", "", "."})
        EXPECT_FALSE(is_service_domain(domain, known, "voice.localhost")) << domain;

    // Challenge cookies are matched by their exact name, so a trailing character or a look-alike
    // name does not match; the start-up import below never stores them.
    EXPECT_TRUE(is_challenge_cookie("cf_clearance"));
    EXPECT_TRUE(is_challenge_cookie("__cf_bm"));
    EXPECT_TRUE(is_challenge_cookie("__cflb"));
    EXPECT_FALSE(is_challenge_cookie("_cfuvid_"));
    EXPECT_FALSE(is_challenge_cookie("cf_clearance2"));
    EXPECT_FALSE(is_challenge_cookie("sessionKey"));

    // stored_expiry keeps a value only inside a closed range and turns anything outside it into
    // nullopt, so that cookie is stored with no expiry. Each bound is kept, one past it is not,
    // and zero counts as in range.
    EXPECT_EQ(stored_expiry(std::nullopt), std::nullopt);
    EXPECT_EQ(stored_expiry(-377'705'116'800), -377'705'116'800);
    EXPECT_EQ(stored_expiry(-377'705'116'801), std::nullopt);
    EXPECT_EQ(stored_expiry(253'402'300'799), 253'402'300'799);
    EXPECT_EQ(stored_expiry(253'402'300'800), std::nullopt);
    EXPECT_EQ(stored_expiry(0), 0);
}

// The service state on the local endpoints, with a "main" settings window, both bridge pages ready
// and XDG_CONFIG_HOME pointed at a temporary folder whose "kivo" subfolder holds the import file.
class StartUpTest : public ::testing::Test, protected test::ServiceState {
  protected:
    StartUpTest() : ServiceState(test_endpoints()) {
        std::filesystem::create_directories(dir.path() / "kivo");
        relay.ready_both();
        shell->add_window("main", "kivo://app/index.html");
        // The set-up calls are cleared so each test sees only the calls made by the code under
        // test.
        shell->clear_calls();
    }
    std::filesystem::path import_file() const {
        return dir.path() / "kivo" / "import-session.json";
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any import reads it.
    void write_import(const std::string& text) { std::ofstream(import_file()) << text; }
    // The cookies stored, as "name domain expires".
    Calls stored() const {
        // The expires argument is dumped as JSON, so "null" means the cookie has no expiry and a
        // number is its stored value.
        Calls out;
        for (const auto& c : shell->calls("set_cookie"))
            out.push_back(c.args["name"].get<std::string>() + " " +
                          c.args["domain"].get<std::string>() + " " + c.args["expires"].dump());
        return out;
    }
    // Runs `fn` with the debug log on and returns what it wrote.
    template <class F>
    std::string logged(F&& fn) {
        // The debug log is only written while KIVO_DEBUG is set; the scoped variable is restored
        // when fn returns.
        test::ScopedEnv debug("KIVO_DEBUG", "1");
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }

    // dir is declared before config, which reads its path. relay uses shell and state from the
    // ServiceState base, which is built before any member.
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().c_str()};
    FakeRelay relay{*shell, *state.bridges};
};

// The two challenge cookies are skipped. sso widens to four hosts. sessionKey's expiry is one past
// the upper bound, so it is stored with none, while lastActiveOrg sits on the lower bound and
// keeps it.
TEST_F(StartUpTest, ImportStoresWidensSkipsAndCountsThenReloadsBothPages) {
    write_import(R"([
        {"name":"sso","value":"s1","domain":".voice.localhost","expires":1900000000,"http_only":true,"secure":true},
        {"name":"cf_clearance","value":"c","domain":".voice.localhost"},
        {"name":"__cf_bm","value":"c","domain":"speech.localhost"},
        {"name":"sessionKey","value":"k","domain":".speech.localhost","expires":253402300800},
        {"name":"lastActiveOrg","value":"org","domain":"speech.localhost","path":"/","expires":-377705116800}
    ])");
    std::optional<int> count;
    // The count is cookies taken from the file (3), not set_cookie calls (6).
    EXPECT_EQ(logged([&] { count = import_session(state); }), "kivo: session import: 3 cookies\n");
    EXPECT_EQ(count, 3);
    // The file is removed after the import, so the next start does not apply it again.
    EXPECT_FALSE(std::filesystem::exists(import_file()));
    EXPECT_EQ(stored(),
              (Calls{"sso voice.localhost 1900000000", "sso console.voice.localhost 1900000000",
                     "sso accounts.voice.localhost 1900000000",
                     "sso api.voice.localhost 1900000000", "sessionKey speech.localhost null",
                     "lastActiveOrg speech.localhost -377705116800"}));
    // The first call carries the value, the default path and both flags given in the file.
    auto first = shell->calls("set_cookie")[0].args;
    EXPECT_EQ(first["value"], "s1");
    EXPECT_EQ(first["path"], "/");
    EXPECT_TRUE(first["http_only"].get<bool>() && first["secure"].get<bool>());
    // Only the two bridge pages reload, the speech page first.
    auto navigations = shell->calls("navigate");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[0].label, "bridge-claude");
    EXPECT_EQ(navigations[1].label, "bridge-xai");
}

// Cookies outside the services' domains are left out, and ".Voice.Localhost" is lowercased before
// widening. With no flags in the file, every stored cookie is http_only and secure, except
// lastActiveOrg, the one page script reads.
TEST_F(StartUpTest, OnlyTheServicesCookiesGoInAndFlagsLeftOutHideThem) {
    write_import(R"([
        {"name":"sso","value":"s","domain":".Voice.Localhost"},
        {"name":"sessionKey","value":"k","domain":"speech.localhost"},
        {"name":"lastActiveOrg","value":"org","domain":"speech.localhost"},
        {"name":"tracker","value":"t","domain":".localhost"},
        {"name":"other","value":"o","domain":"mail.example.test"}
    ])");
    std::optional<int> count;
    const std::string log = logged([&] { count = import_session(state); });
    // The left-out cookies get their own line before the total, and the total of 3 excludes them.
    EXPECT_EQ(log, "kivo: session import: 2 cookies of other sites left out\n"
                   "kivo: session import: 3 cookies\n");
    EXPECT_EQ(count, 3);
    Calls flags;
    for (const auto& c : shell->calls("set_cookie"))
        flags.push_back(c.args["name"].get<std::string>() + " " +
                        c.args["domain"].get<std::string>() +
                        (c.args["http_only"].get<bool>() ? " http_only" : "") +
                        (c.args["secure"].get<bool>() ? " secure" : ""));
    EXPECT_EQ(flags, (Calls{"sso voice.localhost http_only secure",
                            "sso console.voice.localhost http_only secure",
                            "sso accounts.voice.localhost http_only secure",
                            "sso api.voice.localhost http_only secure",
                            "sessionKey speech.localhost http_only secure",
                            "lastActiveOrg speech.localhost secure"}));
}

TEST_F(StartUpTest, TheImportEmptiesTheTokenCache) {
    // Stored under the cache's current generation, so without the import the entry would still be
    // fresh at this instant.
    state.token_cache.store("before", clock.now(), state.token_cache.generation());
    write_import(R"([{"name":"sso","value":"s","domain":".voice.localhost"}])");
    import_session(state);
    EXPECT_FALSE(state.token_cache.fresh(clock.now()));
}

#if defined(__linux__)
// A FIFO (or any other file that is not a regular file) must not hold up the start: it is not
// read, and it is left where it is.
TEST_F(StartUpTest, AFifoIsLeftAloneAtOnce) {
    // Opening a FIFO for reading blocks until a writer appears, so an import that opened it before
    // checking the file type would hang here.
    ASSERT_EQ(::mkfifo(import_file().c_str(), 0600), 0);
    // The import runs on its own thread, so a hang shows up as a timeout instead of stopping the
    // test.
    auto importing = std::async(std::launch::async, [&] {
        return logged([&] { EXPECT_EQ(import_session(state), std::nullopt); });
    });
    if (importing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        int fd = ::open(import_file().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the import waited for a writer of the FIFO";
    }
    EXPECT_EQ(importing.get(), "kivo: session import: not a regular file, left alone\n");
    // The FIFO is neither read nor deleted, and no shell call at all is made.
    EXPECT_TRUE(std::filesystem::is_fifo(import_file()));
    EXPECT_TRUE(shell->calls().empty());
}

#endif

// The value alone is MAX_IMPORT_BYTES long, so the JSON around it puts the file over the limit; it
// is deleted without being parsed.
TEST_F(StartUpTest, AFileOverOneMebibyteIsDeletedUnread) {
    std::string text = R"([{"name":"a","value":")";
    text += std::string(MAX_IMPORT_BYTES, 'v');
    text += R"(","domain":"speech.localhost"}])";
    write_import(text);
    EXPECT_EQ(logged([&] { EXPECT_EQ(import_session(state), std::nullopt); }),
              "kivo: session import: file over 1 MiB, not imported\n");
    EXPECT_FALSE(std::filesystem::exists(import_file()));
    EXPECT_TRUE(shell->calls().empty());
}

#if defined(__linux__)
// A file that cannot be deleted would be imported again at every start, undoing every sign-in and
// sign-out in between: it is not imported at all, and the log says why.
TEST_F(StartUpTest, AFileThatCannotBeDeletedIsNotImported) {
    write_import(R"([{"name":"sessionKey","value":"k","domain":"speech.localhost"}])");
    // Immutable: not even root may delete or rename it.
    int fd = ::open(import_file().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma expression sets the bit in the flags just read and writes them back. Setting the
    // immutable flag needs CAP_LINUX_IMMUTABLE and a file system that keeps it, otherwise the test
    // is skipped.
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "this file system keeps no immutable flag";
    }
    // Two runs stand for two starts: each refuses again while the file stays. The text in
    // parentheses is the system's reason, which varies, so only the ends are compared.
    for (int start = 0; start < 2; ++start) {
        const std::string log = logged([&] { EXPECT_EQ(import_session(state), std::nullopt); });
        EXPECT_TRUE(log.starts_with("kivo: session import: the file cannot be removed (")) << log;
        EXPECT_TRUE(log.ends_with("), so it is not imported; remove it by hand\n")) << log;
    }
    // Clearing the flag lets the temporary folder be removed at the end of the test.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_TRUE(shell->calls().empty());
}

#endif

// A cookie store that never answers costs COOKIE_STORE_TIMEOUT per cookie and the cookie then
// counts as not stored. Both set_cookie calls are still made, so one silent store does not stop
// the rest.
TEST_F(StartUpTest, AProfileThatNeverAnswersCostsFiveSecondsACookie) {
    write_import(R"([{"name":"sessionKey","value":"k","domain":"speech.localhost"},
                     {"name":"sso","value":"s","domain":"console.voice.localhost"}])");
    shell->silence_cookie_store();
    auto importing = std::async(std::launch::async, [&] { return import_session(state); });
    for (int i = 0; i < 2; ++i) {
        // The clock is advanced only once the import waits on it; advancing earlier would leave
        // that wait with nothing to end it.
        clock.wait_for_timed_waiters(1);
        clock.advance(COOKIE_STORE_TIMEOUT);
    }
    EXPECT_EQ(importing.get(), 0);
    EXPECT_EQ(shell->calls("set_cookie").size(), 2u);
}

// Three texts that fail to decode: an object, an entry without a domain, and a fractional expires.
// Each file is deleted with one log line.
TEST_F(StartUpTest, AnUnreadableFileIsDeletedLoggedAndStoresNothing) {
    for (const char* text : {R"({"name":"a"})", R"([{"name":"a","value":"b"}])",
                             R"([{"name":"a","value":"b","domain":"x","expires":1.5}])"}) {
        SCOPED_TRACE(text);
        write_import(text);
        EXPECT_EQ(logged([&] { import_session(state); }),
                  "kivo: session import: unreadable file\n");
        EXPECT_FALSE(std::filesystem::exists(import_file()));
        EXPECT_TRUE(shell->calls().empty());  // no cookie, no reload
    }
    // No file at all: silent.
    EXPECT_EQ(logged([&] { import_session(state); }), "");
}

// A refused store is still tried on each of the four widened hosts, but none of them adds to the
// count.
TEST_F(StartUpTest, CookiesTheProfileRefusesDoNotCount) {
    write_import(R"([{"name":"a","value":"b","domain":".voice.localhost"}])");
    shell->set_profile_outcome(std::unexpected(std::string("refused")));
    EXPECT_EQ(import_session(state), 0);
    EXPECT_EQ(stored().size(), 4u);  // every host was tried
}

// start_up_sign_in runs both checks at once, then sends the state to the settings window. It shows
// and focuses that window unless both services answered 200; a 500 counts the same as a 401.
TEST_F(StartUpTest, ChecksRunTogetherThenTheStateThenTheSettingsUnlessBothAreIn) {
    struct Case {
        std::uint16_t speech;
        std::uint16_t voice;
        bool settings_shown;
    };
    for (const Case c : {Case{200, 200, false}, Case{200, 401, true}, Case{401, 200, true},
                         Case{200, 500, true}}) {
        SCOPED_TRACE(testing::Message() << c.speech << " " << c.voice);
        // Each check's answer waits until the other check has asked too: done one after the
        // other, they would never finish.
        std::mutex m;
        std::condition_variable cv;
        int asked = 0;
        // Each fetch counts itself, then waits up to 10 s until the other fetch has arrived too,
        // and answers with the status for its service.
        relay.on_fetch([&](const RelayedFetch& f) {
            std::unique_lock lock(m);
            ++asked;
            cv.notify_all();
            bool both = cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked >= 2; });
            EXPECT_TRUE(both) << "the checks ran one after the other";
            std::uint16_t status = f.kind == bridge::BridgeKind::Claude ? c.speech : c.voice;
            return FakeRelay::answer(status, R"({"access_token":"t"})");
        });
        shell->clear_calls();
        start_up_sign_in(state);
        EXPECT_EQ(asked, 2);
        auto lines = shell->take_lines();
        // eval lines are the relay's page-script calls and are not part of the order checked.
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("eval"); });
        ASSERT_FALSE(lines.empty());
        // The state goes out first, so the settings window is only shown once it has the state.
        EXPECT_TRUE(lines[0].starts_with("emit main state"));
        const Calls settings = {"show main", "unminimize main", "focus main"};
        EXPECT_EQ(Calls(lines.begin() + 1, lines.end()), c.settings_shown ? settings : Calls{});
    }
}

}  // namespace
}  // namespace kivo
