// The action dispatcher: talk control, stop generation, job starts and Esc, with recording jobs.
#include "hotkeys/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "hud/hud.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::FakeShell;
using test::ShellCall;

// What a recording job saw.
struct JobEvent {
    std::string job;                    // "dictation 1", "translate", "read_aloud"
    std::uint64_t stop_gen = 0;         // the stop generation when the job began
    std::vector<std::string> commands;  // dictation: every command received, then "closed"
};

struct DispatcherFixture : testing::Test {
    DispatcherFixture() {
        shell->add_window("hud");
        shell->set_display(DisplayInfo{0, 0, 1920, 1080, 1.0});
        auto [tx, rx] = make_channel<JobEvent>();
        started_rx = std::move(rx);
        // A dictation job reports at once that it began, then again when its channel closes.
        state.jobs.dictation = [tx, this](AppState& s, Receiver<TalkCommand> commands) {
            const int n = ++dictations;
            JobEvent ev{"dictation " + std::to_string(n), s.stop_gen.get(), {}};
            tx.send(ev);
            while (auto c = commands.recv())
                ev.commands.push_back(*c == TalkCommand::Finish ? "Finish" : "Cancel");
            ev.commands.push_back("closed");
            tx.send(ev);
        };
        // Esc hides the HUD through the real controller, as start-up wires it.
        state.jobs.hide_hud = hide_hud;
        // The others report the generation the dispatcher handed them.
        state.jobs.translate = [tx](AppState&, std::uint64_t gen) {
            tx.send({"translate", gen, {}});
        };
        state.jobs.read_aloud = [tx](AppState&, std::uint64_t gen) {
            tx.send({"read_aloud", gen, {}});
        };
    }

    ~DispatcherFixture() override {
        // A dictation still running ends with its channel; every job ends before the state goes.
        {
            std::lock_guard lock(state.talk_mutex);
            state.talk_control.reset();
        }
        runtime.join_all();
    }

    // Feeds the actions through a real dispatcher task and waits until it has ended.
    void dispatch(std::initializer_list<Action> actions) {
        auto [tx, rx] = make_channel<Action>();
        for (Action a : actions) tx.send(a);
        tx.reset();
        runtime
            .spawn([&, rx = std::make_shared<Receiver<Action>>(std::move(rx))] {
                run_dispatcher(std::move(*rx), state);
            })
            .join();
    }
    JobEvent next_job() {
        std::optional<JobEvent> ev;
        EXPECT_EQ(started_rx.recv_until(system_clock(),
                                        system_clock().now() + std::chrono::seconds(10), ev),
                  RecvStatus::Value);
        return ev.value_or(JobEvent{"none", 0, {}});
    }
    bool holds_talk_control() {
        std::lock_guard lock(state.talk_mutex);
        return state.talk_control.has_value();
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    Runtime runtime{1};
    AppState state{shell, Endpoints{}, Prefs{}, system_clock(), runtime};
    Receiver<JobEvent> started_rx;
    std::atomic<int> dictations = 0;
};

TEST_F(DispatcherFixture, StopOrCancelWithNoDictationDoesNothingButLog) {
    const auto tmp = std::filesystem::temp_directory_path() / "kivo-dispatcher-test";
    std::filesystem::create_directories(tmp);  // without a kivo folder in it: no debug.log file
    test::set_env("XDG_CONFIG_HOME", tmp.string().c_str());
    test::set_env("KIVO_DEBUG", "1");
    testing::internal::CaptureStderr();
    dispatch({Action::TalkStop, Action::TalkCancel});
    const std::string log = testing::internal::GetCapturedStderr();
    test::set_env("KIVO_DEBUG", nullptr);
    test::set_env("XDG_CONFIG_HOME", nullptr);

    EXPECT_EQ(log, "kivo: key action TalkStop\nkivo: key action TalkCancel\n");
    EXPECT_TRUE(shell->calls().empty());
    EXPECT_EQ(state.stop_gen.get(), 0u);
    EXPECT_FALSE(holds_talk_control());
    EXPECT_EQ(dictations.load(), 0);
}

TEST_F(DispatcherFixture, ANewDictationCancelsTheOldOneAndGetsAFreshChannel) {
    dispatch({Action::TalkStart});
    EXPECT_EQ(next_job().job, "dictation 1");
    dispatch({Action::TalkStart});
    // The old job hears Cancel and then its channel closing; the new one starts.
    std::map<std::string, JobEvent> seen;
    for (int i = 0; i < 2; ++i) {
        auto ev = next_job();
        seen[ev.job] = ev;
    }
    EXPECT_EQ(seen["dictation 1"].commands, (std::vector<std::string>{"Cancel", "closed"}));
    EXPECT_TRUE(seen["dictation 2"].commands.empty());  // its start report
    EXPECT_TRUE(holds_talk_control());

    dispatch({Action::TalkStop});
    auto ended = next_job();
    EXPECT_EQ(ended.job, "dictation 2");
    EXPECT_EQ(ended.commands, (std::vector<std::string>{"Finish", "closed"}));
    EXPECT_FALSE(holds_talk_control());
}

TEST_F(DispatcherFixture, TalkStartBumpsStopGenBeforeTheJobBegins) {
    auto watcher = state.stop_gen.subscribe();
    dispatch({Action::TalkStart});
    EXPECT_TRUE(watcher.has_changed());
    EXPECT_EQ(next_job().stop_gen, 1u);
    dispatch({Action::TalkCancel});
    EXPECT_EQ(next_job().commands, (std::vector<std::string>{"Cancel", "closed"}));
}

TEST_F(DispatcherFixture, EscapeHidesTheHudAndBumpsStopGenButLeavesTheDictationToTalkCancel) {
    dispatch({Action::Escape});
    EXPECT_EQ(state.stop_gen.get(), 1u);
    const auto hidden = shell->calls();
    ASSERT_EQ(hidden.size(), 2u);
    EXPECT_EQ(hidden[0].op, "emit");
    EXPECT_EQ(hidden[0].args["payload"],
              (nlohmann::json{{"mode", "hidden"}, {"text", ""}, {"note", ""}}));
    EXPECT_EQ(hidden[1].op, "hide");

    dispatch({Action::TalkStart, Action::Escape});
    EXPECT_EQ(next_job().job, "dictation 1");
    EXPECT_TRUE(holds_talk_control());
    EXPECT_EQ(state.stop_gen.get(), 3u);
    dispatch({Action::TalkCancel});
    EXPECT_EQ(next_job().commands, (std::vector<std::string>{"Cancel", "closed"}));
}

TEST_F(DispatcherFixture, TranslateAndListenStartJobsFreelyWithoutStoppingADictation) {
    dispatch({Action::TalkStart, Action::Translate, Action::Listen, Action::Listen});
    std::multiset<std::string> jobs;
    std::multiset<std::uint64_t> generations;
    for (int i = 0; i < 4; ++i) {
        auto job = next_job();
        jobs.insert(job.job);
        if (job.job != "dictation 1") generations.insert(job.stop_gen);
    }
    EXPECT_EQ(jobs,
              (std::multiset<std::string>{"dictation 1", "translate", "read_aloud", "read_aloud"}));
    // Each of them got a generation of its own, bumped in action order: the later stops the
    // earlier.
    EXPECT_EQ(generations, (std::multiset<std::uint64_t>{2, 3, 4}));
    EXPECT_EQ(state.stop_gen.get(), 4u);
    EXPECT_TRUE(holds_talk_control());
    dispatch({Action::TalkStop});
    EXPECT_EQ(next_job().commands, (std::vector<std::string>{"Finish", "closed"}));
}

TEST_F(DispatcherFixture, AnEscapeRightAfterAGestureStopsThatJobEvenBeforeItRuns) {
    // The job is handed its generation by the dispatcher: however late its task starts, the Esc
    // handled next has already moved stop_gen past it.
    dispatch({Action::Translate, Action::Escape, Action::Listen, Action::Escape});
    auto first = next_job();
    auto second = next_job();
    EXPECT_NE(first.stop_gen, second.stop_gen);
    EXPECT_LT(std::max(first.stop_gen, second.stop_gen), state.stop_gen.get());
    EXPECT_EQ(state.stop_gen.get(), 4u);
}

TEST_F(DispatcherFixture, MissingJobBodiesAreSkipped) {
    state.jobs = Jobs{};
    dispatch({Action::TalkStart, Action::Translate, Action::Listen, Action::TalkStop});
    EXPECT_FALSE(holds_talk_control());
    EXPECT_EQ(state.stop_gen.get(), 3u);
}

}  // namespace
}  // namespace kivo
