// The gesture recogniser, fed timed event sequences; each case lists every action it must send and
// the moment it sends it.
#include "hotkeys/gestures.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hotkeys/suppress.hpp"
#include "support/manual_clock.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Monotonic time of the cases' 0 ms: not the clock's epoch, so a deadline of 0 means nothing.
constexpr std::int64_t BASE_MS = 5'000'000;

// A Suppress step never reaches the recogniser: the test loop only stores its deadline. A Mouse
// step becomes a Mouse event with Key::Other.
enum class StepKind { Press, Release, Mouse, Suppress };
// One timed input of a case, with at_ms counted in milliseconds from the case's 0 ms, which the
// loop offsets by BASE_MS.
struct Step {
    StepKind kind;
    int at_ms;
    Key key = Key::Other;
    int suppress_until_ms = 0;  // for Suppress: the deadline, on the same time line
    bool injected = false;      // made by the program itself
};
// P and R build the user's own key events: injected stays false, so these are the events the
// recogniser counts as gestures.
Step P(int at, Key k) {
    return {StepKind::Press, at, k};
}
Step R(int at, Key k) {
    return {StepKind::Release, at, k};
}
// The program's own key events (its chords' Control key).
Step OwnP(int at, Key k) {
    return {StepKind::Press, at, k, 0, true};
}
Step OwnR(int at, Key k) {
    return {StepKind::Release, at, k, 0, true};
}
// A mouse event at the given moment; no key is involved.
Step M(int at) {
    return {StepKind::Mouse, at};
}
// Moves the suppression deadline to until on the case's time line. The at value only places the
// step among the others, since nothing is sent to the recogniser for it.
Step S(int at, int until) {
    return {StepKind::Suppress, at, Key::Other, until};
}

// An action together with the case time of the step that produced it. The defaulted equality lets
// EXPECT_EQ compare whole vectors, so order and timing both count.
struct Sent {
    int at_ms;
    Action action;
    bool operator==(const Sent&) const = default;
};
// Googletest finds this overload by argument-dependent lookup, so a failure prints entries such as
// "300ms TalkStop" rather than raw bytes.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.at_ms << "ms " << action_name(s.action);
}

// A named event sequence and every action it must produce, in emission order. An extra, missing or
// reordered action fails the case.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Sent> expected;
};
// Failure messages show only the case name, not its steps.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr Key LC = Key::LeftCtrl;
constexpr Key RC = Key::RightCtrl;
constexpr Key RS = Key::RightShift;
constexpr Key ESC = Key::Escape;
// Key::Other stands for C here and for any key the recogniser does not name.
constexpr Key KEY_C = Key::Other;
using A = Action;

// The boundary cases pin the thresholds. A hold of 300 ms stops on release while 299 ms goes
// hands-free, and a tap may be held 300 ms but not 301 ms. Releases 400 ms apart pair, while 401
// ms apart do not. In the three-taps case, the releases at 50 and 150 pair and send Translate at
// 150. The third release at 250 starts a new pair, which the fourth completes at 350.
const Case CASES[] = {
    {"hold_of_exactly_hold_min_stops",
     {P(0, RC), R(300, RC)},
     {{0, A::TalkStart}, {300, A::TalkStop}}},
    {"hold_of_299ms_goes_hands_free_and_next_press_stops",
     {P(0, RC), R(299, RC), P(2000, RC), R(2100, RC)},
     {{0, A::TalkStart}, {2000, A::TalkStop}}},
    {"auto_repeat_of_right_ctrl_sends_nothing_more",
     {P(0, RC), P(660, RC), P(700, RC), P(740, RC), R(1000, RC)},
     {{0, A::TalkStart}, {1000, A::TalkStop}}},
    {"tap_held_exactly_tap_max_counts",
     {P(0, LC), R(300, LC), P(500, LC), R(600, LC)},
     {{600, A::Translate}}},
    {"press_held_301ms_is_no_tap_and_forgets_the_earlier_tap",
     // Without the forgetting, the last tap (released 370 ms after the first) would pair.
     {P(0, LC), R(50, LC), P(60, LC), R(361, LC), P(400, LC), R(420, LC)},
     {}},
    {"releases_400ms_apart_pair",
     {P(0, LC), R(50, LC), P(400, LC), R(450, LC)},
     {{450, A::Translate}}},
    {"releases_401ms_apart_do_not_pair_and_the_second_starts_a_new_pair",
     {P(0, LC), R(50, LC), P(400, LC), R(451, LC), P(500, LC), R(550, LC)},
     {{550, A::Translate}}},
    {"three_quick_taps_send_one_translate_a_fourth_sends_another",
     {P(0, LC), R(50, LC), P(100, LC), R(150, LC), P(200, LC), R(250, LC), P(300, LC), R(350, LC)},
     {{150, A::Translate}, {350, A::Translate}}},
    {"left_ctrl_c_is_never_a_tap",
     {P(0, LC), P(20, KEY_C), R(40, KEY_C), R(60, LC), P(100, LC), R(150, LC)},
     {}},
    {"another_key_between_two_taps_breaks_the_pair",
     {P(0, LC), R(50, LC), P(80, KEY_C), R(90, KEY_C), P(100, LC), R(150, LC)},
     {}},
    {"right_shift_tap_between_two_left_ctrl_taps_sends_nothing",
     {P(0, LC), R(50, LC), P(100, RS), R(150, RS), P(200, LC), R(250, LC)},
     {}},
    {"double_tap_of_right_shift_listens",
     {P(0, RS), R(50, RS), P(100, RS), R(150, RS)},
     {{150, A::Listen}}},
    {"auto_repeat_of_a_tap_key_keeps_the_first_press_time",
     // A press held 350 ms with repeats is no tap even though the last repeat is recent.
     {P(0, LC), R(50, LC), P(100, LC), P(400, LC), R(450, LC)},
     {}},
    {"esc_while_idle_sends_escape_each_press_including_repeats",
     {P(0, ESC), P(660, ESC), P(700, ESC), R(720, ESC)},
     {{0, A::Escape}, {660, A::Escape}, {700, A::Escape}}},
    {"esc_during_a_held_dictation_cancels_and_the_release_sends_nothing",
     {P(0, RC), P(500, ESC), R(550, ESC), R(800, RC)},
     {{0, A::TalkStart}, {500, A::TalkCancel}, {500, A::Escape}}},
    {"esc_during_a_hands_free_dictation_cancels_and_the_next_press_starts_again",
     {P(0, RC), R(100, RC), P(1000, ESC), R(1050, ESC), P(2000, RC)},
     {{0, A::TalkStart}, {1000, A::TalkCancel}, {1000, A::Escape}, {2000, A::TalkStart}}},
    {"another_key_cancels_a_held_dictation_and_the_release_sends_nothing",
     {P(0, RC), P(100, KEY_C), R(150, KEY_C), R(500, RC), P(1000, RC)},
     {{0, A::TalkStart}, {100, A::TalkCancel}, {1000, A::TalkStart}}},
    {"other_keys_do_not_cancel_a_hands_free_dictation",
     {P(0, RC), R(100, RC), P(200, KEY_C), R(250, KEY_C), P(1000, RC), R(1050, RC)},
     {{0, A::TalkStart}, {1000, A::TalkStop}}},
    {"mouse_events_change_nothing",
     {P(0, LC), R(50, LC), M(60), M(70), P(100, LC), R(150, LC), P(1000, RC), M(1100), R(1400, RC)},
     {{150, A::Translate}, {1000, A::TalkStart}, {1400, A::TalkStop}}},
    {"a_real_release_inside_a_suppression_window_still_counts",
     // Held 100 ms: a tap, so hands-free; the next press stops. Were the release lost, that press
     // would count as an auto-repeat and the microphone would stay open.
     {P(0, RC), S(50, 200), R(100, RC), P(1000, RC), R(1100, RC)},
     {{0, A::TalkStart}, {1000, A::TalkStop}}},
    {"a_held_dictation_released_while_the_program_types_stops",
     {P(0, RC), S(400, 2000), R(900, RC), P(3000, RC)},
     {{0, A::TalkStart}, {900, A::TalkStop}, {3000, A::TalkStart}}},
    {"suppression_drops_every_press_until_its_deadline",
     {S(0, 100), P(10, ESC), P(50, RC), R(60, RC), P(100, ESC)},
     {{100, A::Escape}}},
    {"the_programs_own_chords_never_count_even_outside_suppression",
     {OwnP(0, LC), OwnR(20, LC), OwnP(100, LC), OwnR(120, LC), OwnP(200, RC), OwnR(600, RC)},
     {}},
    {"the_programs_own_control_between_two_user_taps_does_not_break_the_pair",
     {P(0, LC), R(50, LC), OwnP(100, LC), OwnR(120, LC), P(200, LC), R(250, LC)},
     {{250, A::Translate}}},
    {"after_a_job_ended_by_itself_hands_free_the_next_press_stops_then_one_starts",
     // The recogniser cannot know the job is gone: one TalkStop that goes nowhere, then anew.
     {P(0, RC), R(100, RC), P(30000, RC), R(30100, RC), P(31000, RC), R(31500, RC)},
     {{0, A::TalkStart}, {30000, A::TalkStop}, {31000, A::TalkStart}, {31500, A::TalkStop}}},
};

// Each entry of CASES runs as its own test, named after the case.
class GestureSequence : public testing::TestWithParam<Case> {};

TEST_P(GestureSequence, SendsExactlyTheExpectedActions) {
    const Case& c = GetParam();
    // The recogniser reads this local deadline rather than the process-wide one, so the cases
    // neither see nor change each other's suppression. At 0 it drops nothing until a Suppress step
    // stores a deadline.
    std::atomic<std::int64_t> suppress{0};
    GestureRecognizer recogniser(suppress);
    std::vector<Sent> sent;
    for (const Step& step : c.steps) {
        // Offsetting by BASE_MS keeps event times and stored deadlines on the same time line, well
        // away from TimePoint{}.
        const TimePoint now = TimePoint{} + std::chrono::milliseconds(BASE_MS + step.at_ms);
        InputEvent ev;
        switch (step.kind) {
            case StepKind::Suppress:
                // The loop stores the deadline and moves on to the next step, so nothing is
                // recorded for this step.
                suppress.exchange(BASE_MS + step.suppress_until_ms);
                continue;
            case StepKind::Press:
                ev = {InputKind::Press, step.key, step.injected};
                break;
            case StepKind::Release:
                ev = {InputKind::Release, step.key, step.injected};
                break;
            case StepKind::Mouse:
                ev = {InputKind::Mouse, Key::Other};
                break;
        }
        // A single step can yield several actions, all stamped with its time. For example, Esc at
        // 500 ms during a held dictation yields TalkCancel and then Escape, both at 500.
        for (Action a : recogniser.on_input_event(ev, now)) sent.push_back({step.at_ms, a});
    }
    EXPECT_EQ(sent, c.expected);
}

// The case names become test-name suffixes, so each must be unique and consist only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Gestures, GestureSequence, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Suppression, TheDeadlineOnlyMovesForwardAndTheRecogniserHonoursIt) {
    test::ManualClock clock;
    const TimePoint t0 = clock.now();
    // The deadline is shared by the whole process, and the listener test asserts that it is 0.
    // Saving it here and restoring it at the end keeps this test from leaking into others.
    const auto saved = suppress_until().load();
    suppress_until().store(0);
    // suppress_for_at_least only ever raises the deadline. Here 600 ms is set, a later 150 ms
    // request leaves it at 600 ms, and a 700 ms request raises it.
    suppress_for_at_least(t0 + 600ms);  // typing a long text
    EXPECT_EQ(suppress_until().load(), suppress_ms(t0 + 600ms));
    suppress_for_at_least(t0 + 150ms);  // a Ctrl chord meanwhile: no shorter window
    EXPECT_EQ(suppress_until().load(), suppress_ms(t0 + 600ms));
    suppress_for_at_least(t0 + 700ms);
    EXPECT_EQ(suppress_until().load(), suppress_ms(t0 + 700ms));

    // The process-wide deadline is what a default recogniser honours.
    GestureRecognizer recogniser;
    // At 699 ms the Esc press is still inside the window and is dropped. At exactly 700 ms it
    // counts and sends one Escape, so the deadline moment itself is no longer suppressed.
    EXPECT_TRUE(recogniser.on_input_event({InputKind::Press, ESC}, t0 + 699ms).empty());
    EXPECT_EQ(recogniser.on_input_event({InputKind::Press, ESC}, t0 + 700ms).size(), 1u);
    suppress_until().store(saved);
}

TEST(ActionNames, AreTheDebugNamesInWireOrder) {
    const char* names[] = {"TalkStart", "TalkStop", "TalkCancel", "Translate", "Listen", "Escape"};
    // The loop casts each value from 0 to 5 to Action, so reordering the enum or the name table
    // fails here.
    for (std::uint8_t v = 0; v < 6; ++v) EXPECT_EQ(action_name(static_cast<Action>(v)), names[v]);
}

}  // namespace
}  // namespace kivo
