// The translate job against fakes of the desktop (selection and clipboard), the voice service's
// bridge page and a manual clock: the card and its notes, the clipboard, the selection checks, the
// target, the session's reuse and replacement, every failure row, and a result discarded after Esc.
#include "translate/translate_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/bridges.hpp"
#include "hotkeys/dispatcher.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "kit/utf8.hpp"
#include "support/desktop_fakes.hpp"
#include "support/fake_realtime.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"
#include "support/service_state.hpp"

namespace kivo::translate {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::fake_translation;
using test::FakeRelay;

const std::string TRANSLATING = "Dịch sang Tiếng Việt · đang dịch…";
const std::string COPIED = "Dịch sang Tiếng Việt · đã chép, Ctrl+V để dán · Esc để đóng";

// One message of the HUD: mode, text, note.
struct Row {
    std::string mode, text, note;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.mode << " | " << r.text << " | " << r.note << "}";
}

Endpoints test_endpoints() {
    Endpoints e;
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_api_host = "api.voice.localhost:9002";
    e.voice_domain = "voice.localhost";
    return e;
}

// `lines` joined by line feeds.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

class TranslateJobTest : public ::testing::Test, protected test::ServiceState {
  protected:
    TranslateJobTest() : ServiceState(test_endpoints(), 2) {
        state.jobs.hide_hud = hide_hud;  // Esc as start-up wires it
        shell->add_window("hud");
        shell->add_window("main");
        shell->set_display(DisplayInfo{0, 0, 1920, 1080, 1.0});
        relay.ready(bridge::BridgeKind::Xai);
        desktop.clipboard = "earlier";
        desktop.on_step = [this](const std::string& step) {
            if (step != "click:c" || !selection) return;
            std::lock_guard lock(desktop.mutex_);
            desktop.clipboard = *selection;
        };
    }
    ~TranslateJobTest() override { settle(); }

    // An error row hides itself 3.5 s later: that task must be over before the next job runs (it
    // would keep the manual clock moving) and before the state goes.
    void settle() {
        auto shown = rows();
        if (shown.empty() || shown.back().mode != "error") return;
        clock.advance(ERROR_HIDE_AFTER);
        for (int i = 0; i < 500 && rows().back().mode != "hidden"; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(rows().back().mode, "hidden");
    }

    // Runs one job as the dispatcher would start it; the HUD rows it showed.
    std::vector<Row> translate(std::optional<std::string> selected) {
        settle();
        selection = std::move(selected);
        writes_before_ = clipboard_writes_since_start().size();
        const std::uint64_t generation = bump_stop_gen(state);
        shell->clear_calls();
        run_job(generation);
        return rows();
    }
    // Moves the clock while the job waits on it, which only the selection capture does (its polls,
    // at most 600 ms). The budget stays below the 3.5 s after which an error row hides itself, so
    // that hide is left for settle() whatever the scheduling.
    void run_job(std::uint64_t generation) {
        std::atomic<bool> done = false;
        std::thread job([&] {
            run_translate_job(state, io, generation);
            done = true;
        });
        Duration moved{};
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!done) {
            if (moved < 1s && clock.timed_waiters_now() > 0) {
                clock.advance(1ms);
                moved += 1ms;
            } else if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the job waits for more than the selection capture";
                clock.advance(1h);
            } else {
                std::this_thread::sleep_for(20us);
            }
        }
        job.join();
    }
    std::vector<Row> rows() {
        std::vector<Row> out;
        for (const auto& c : shell->calls("emit")) {
            if (c.label != "hud" || c.args["name"] != "hud") continue;
            const json& p = c.args["payload"];
            out.push_back({p["mode"], p["text"], p["note"]});
        }
        return out;
    }
    // Every text written to the clipboard during the last job.
    std::vector<std::string> clipboard_writes() {
        auto all = clipboard_writes_since_start();
        return {all.begin() + static_cast<std::ptrdiff_t>(writes_before_), all.end()};
    }
    std::vector<std::string> clipboard_writes_since_start() {
        std::vector<std::string> out;
        for (const auto& s : desktop.steps())
            if (s.what.starts_with("set:")) out.push_back(s.what.substr(4));
        return out;
    }
    void set_target(std::string target) {
        Prefs p = state.prefs();
        p.translate_target = std::move(target);
        state.replace_prefs(p);
    }

    FakeRelay relay{*shell, *state.bridges};
    test::FakeRealtime model{relay, *state.bridges, clock};
    test::FakeDesktop desktop{clock};
    TextIo io{clock, runtime, desktop.clipboard_factory(), desktop.key_factory()};
    std::optional<std::string> selection;
    std::size_t writes_before_ = 0;
};

TEST_F(TranslateJobTest, TheCardGrowsThenTheTranslationIsCopied) {
    const std::string translation = fake_translation("Hello world") + "\n\n    " +
                                    fake_translation("Indented line") + "\n" +
                                    fake_translation("End");
    auto shown = translate("Hello world\n\n    Indented line\nEnd\n");
    // Every delta arrives at the same instant: the first partial text shows, the rest wait for
    // the 80 ms that never pass.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (Row{"card", "", TRANSLATING}));
    EXPECT_EQ(shown[1].mode, "card");
    EXPECT_EQ(shown[1].note, TRANSLATING);
    EXPECT_FALSE(shown[1].text.empty());
    EXPECT_EQ(shown[2], (Row{"card", translation, COPIED}));
    EXPECT_EQ(desktop.clipboard_now(), translation);
    EXPECT_EQ(clipboard_writes().back(), translation);
    ASSERT_EQ(state.recent.translations().size(), 1u);
    EXPECT_EQ(state.recent.translations()[0].source, "Hello world\n\n    Indented line\nEnd\n");
    EXPECT_EQ(state.recent.translations()[0].text, translation);

    EXPECT_EQ(model.messages(),
              std::vector<std::string>{"[#0] Hello world\n[#1] Indented line\n[#2] End"});
    ASSERT_EQ(model.sockets().size(), 1u);
    EXPECT_TRUE(model.sockets()[0].closed);
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
}

TEST_F(TranslateJobTest, TheTargetNamesTheLabelAndTheInstructions) {
    struct Case {
        const char* target;
        const char* selection;
        const char* label;
        const char* into;
    };
    const Case cases[] = {
        {"auto", "Xin chào các bạn, hôm nay trời đẹp quá", "Dịch sang English", "into English."},
        {"auto", "Good morning to you all", "Dịch sang Tiếng Việt", "into Vietnamese."},
        {"ja", "Good morning", "Dịch sang 日本語", "into Japanese."},
        {"klingon", "Good morning", "Dịch sang Tiếng Việt", "into Vietnamese."},
    };
    for (const auto& c : cases) {
        set_target(c.target);
        auto shown = translate(c.selection);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().note, std::string(c.label) + " · đang dịch…") << c.selection;
        EXPECT_EQ(shown.back().note,
                  std::string(c.label) + " · đã chép, Ctrl+V để dán · Esc để đóng");
        const auto frames = model.sockets().back().frames;
        EXPECT_NE(frames.at(0).find(c.into), std::string::npos) << c.selection;
    }
}

TEST_F(TranslateJobTest, NothingSelectedNeverReachesTheService) {
    for (std::optional<std::string> selected : {std::optional<std::string>(), {" \n\t\u3000 "}}) {
        EXPECT_EQ(translate(selected),
                  (std::vector<Row>{{"error", "Chưa bôi đen chữ nào",
                                     "Bôi đen một đoạn rồi chạm đôi Ctrl trái"}}));
    }
    EXPECT_TRUE(relay.fetches().empty());
    EXPECT_TRUE(model.sockets().empty());
    EXPECT_EQ(desktop.clipboard_now(), "earlier");
}

// Lines of 100 code points (the last one shorter), Vietnamese and English mixed, none starting or
// ending with a space: exactly `total` code points with the line feeds.
std::vector<std::string> long_selection_lines(std::size_t total) {
    const std::u32string pattern = U"Chào bạn, hôm nay thế nào? The quick brown fox jumps ệ ";
    std::vector<std::string> lines;
    std::size_t count = 0;
    std::size_t p = 0;
    while (count < total) {
        if (!lines.empty()) ++count;  // the line feed before this line
        std::u32string line;
        while (line.size() < 100 && count + line.size() < total) {
            char32_t c = pattern[p++ % pattern.size()];
            const bool last = line.size() == 99 || count + line.size() + 1 == total;
            if (c == U' ' && (line.empty() || last)) c = U'x';
            line += c;
        }
        count += line.size();
        lines.push_back(to_utf8(line));
    }
    return lines;
}

TEST_F(TranslateJobTest, FifteenThousandCharactersAreTranslatedInBatchesOverOneSession) {
    const auto lines = long_selection_lines(MAX_SELECTION_CHARS);
    const std::string text = join(lines);
    ASSERT_EQ(code_points(text), 15000u);
    std::vector<std::string> expected;
    for (const auto& l : lines) expected.push_back(fake_translation(l));

    set_target("vi");
    auto shown = translate(text);
    EXPECT_EQ(shown.back(), (Row{"card", join(expected), COPIED}));
    EXPECT_EQ(desktop.clipboard_now(), join(expected));
    EXPECT_GT(model.messages().size(), 5u);
    EXPECT_EQ(model.sockets().size(), 1u);
}

TEST_F(TranslateJobTest, OneCharacterMoreIsTooLong) {
    const std::string text = join(long_selection_lines(MAX_SELECTION_CHARS)) + "ệ";
    EXPECT_EQ(
        translate(text),
        (std::vector<Row>{{"error", "Đoạn bôi đen quá dài", "Tối đa 15.000 ký tự mỗi lần dịch"}}));
    EXPECT_TRUE(relay.fetches().empty());
}

TEST_F(TranslateJobTest, ASessionServesWhileAtMostTwoHundredSecondsOld) {
    const std::string line(900, 'a');
    const std::string text = line + "\n" + line + "\n" + line;  // three batches
    const std::string translation =
        fake_translation(line) + "\n" + fake_translation(line) + "\n" + fake_translation(line);
    struct Case {
        Duration think;  // per answer: the third message goes when the session is twice as old
        std::size_t sessions;
    };
    for (const Case c : {Case{100s, 1}, Case{100s + 1ns, 2}}) {
        model.think = c.think;
        const std::size_t before = model.sockets().size();
        auto shown = translate(text);
        EXPECT_EQ(shown.back(), (Row{"card", translation, COPIED}));
        auto sockets = model.sockets();
        ASSERT_EQ(sockets.size() - before, c.sessions);
        for (std::size_t i = before; i < sockets.size(); ++i) {
            EXPECT_TRUE(sockets[i].closed);
            // The replacement is configured like the first.
            EXPECT_EQ(sockets[i].frames.at(0), sockets[before].frames.at(0));
        }
    }
}

TEST_F(TranslateJobTest, AReplacementSessionThatIsRateLimitedEndsTheTranslation) {
    const std::string line(900, 'a');
    model.think = 201s;
    model.secret_answers = {FakeRelay::answer(200, R"({"value":"first"})"),
                            FakeRelay::answer(429, R"({"error":"slow down"})")};
    auto shown = translate(line + "\n" + line);
    EXPECT_EQ(shown.back(), (Row{"error", "Không dịch được",
                                 "Grok đang giới hạn lượt dùng, thử lại sau ít phút"}));
    EXPECT_EQ(model.secret_requests(), 2);
    ASSERT_EQ(model.sockets().size(), 1u);
    EXPECT_TRUE(model.sockets()[0].closed);
    EXPECT_EQ(desktop.clipboard_now(), "earlier");
    EXPECT_TRUE(clipboard_writes().empty());  // only the capture put back what was there
}

TEST_F(TranslateJobTest, EachFailureShowsItsRow) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string note;
        SignInStatus status;
    };
    const Case cases[] = {
        {"unreachable", [&] { model.secret_answers = {FakeRelay::answer(502)}; },
         "Không kết nối được voice.localhost", SignInStatus::Unknown},
        {"no answer", [&] { model.errors = {"internal failure"}; }, "Grok không trả lời được",
         SignInStatus::Unknown},
        {"signed out",
         [&] {
             model.secret_answers = {FakeRelay::answer(401)};
             model.token_answer = FakeRelay::answer(401, R"({"error":"unauthenticated"})");
         },
         "Chưa đăng nhập Grok (voice.localhost): mở Cài đặt từ khay hệ thống", SignInStatus::Out},
    };
    for (const auto& c : cases) {
        c.setup();
        auto shown = translate("Hello");
        EXPECT_EQ(shown.back(), (Row{"error", "Không dịch được", c.note})) << c.what;
        EXPECT_EQ(state.grok_status(), c.status) << c.what;
        EXPECT_EQ(desktop.clipboard_now(), "earlier") << c.what;
    }
    // Only the signed-out answer told the settings page, with the service signed out.
    auto states = shell->calls("emit");
    std::erase_if(states, [](const test::ShellCall& c) { return c.args["name"] != "state"; });
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].label, "main");
    EXPECT_EQ(states[0].args["payload"]["grok"], "out");
}

TEST_F(TranslateJobTest, AfterEscNothingMoreIsShownOrCopied) {
    for (bool fails : {false, true}) {
        if (fails) model.errors = {"internal failure"};
        // Esc while the model is answering: the dispatcher moves stop_gen and hides the card.
        model.on_response = [&](int) { dispatch_action(state, Action::Escape); };
        auto shown = translate("Hello world");
        EXPECT_EQ(shown, (std::vector<Row>{{"card", "", TRANSLATING}, {"hidden", "", ""}}));
        EXPECT_EQ(desktop.clipboard_now(), "earlier");
        EXPECT_TRUE(clipboard_writes().empty());
        EXPECT_TRUE(model.sockets().back().closed);
        desktop.clipboard = "earlier";
    }
}

TEST_F(TranslateJobTest, EscClosesTheSessionAtOnceAndSendsNoLaterBatch) {
    const std::string line(900, 'a');
    const std::string text = line + "\n" + line + "\n" + line;  // three batches
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "Esc while the model thinks" : "Esc while the answer streams in");
        model.silent = silent;
        const std::size_t sockets_before = model.sockets().size();
        const std::size_t messages_before = model.messages().size();
        std::jthread esc;
        if (silent) {
            // Esc comes while the job waits for the answer, which would take up to 90 s.
            esc = std::jthread([&] {
                for (int i = 0; i < 3000 && model.messages().size() == messages_before; ++i)
                    std::this_thread::sleep_for(1ms);
                clock.wait_for_timed_waiters(1, 3000ms);
                dispatch_action(state, Action::Escape);
            });
            model.on_response = nullptr;
        } else {
            // The answer of the first batch is on its way when Esc comes.
            model.on_response = [&](int) { dispatch_action(state, Action::Escape); };
        }
        translate(text);
        // The job may end as soon as Esc moves the generation, before Esc's own hide is sent:
        // the rows are read once the Esc is wholly done.
        esc = {};
        EXPECT_EQ(rows(), (std::vector<Row>{{"card", "", TRANSLATING}, {"hidden", "", ""}}));
        EXPECT_EQ(model.messages().size(), messages_before + 1);
        ASSERT_EQ(model.sockets().size(), sockets_before + 1);
        EXPECT_TRUE(model.sockets().back().closed);
        EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
        EXPECT_TRUE(clipboard_writes().empty());
    }
}

TEST_F(TranslateJobTest, AFailedClipboardWriteStillShowsTheTranslation) {
    desktop.clipboard.reset();  // nothing to restore after the capture: no write before ours
    desktop.failures["set"] = "no clipboard owner";
    auto shown = translate("Hello");
    EXPECT_EQ(shown.back(), (Row{"card", fake_translation("Hello"), "Dịch sang Tiếng Việt"}));
}

}  // namespace
}  // namespace kivo::translate
