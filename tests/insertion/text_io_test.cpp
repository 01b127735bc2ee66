// Typing, pasting, selection capture and clipboard writes against fake ports on a manual clock:
// the order and timing of every key and clipboard step, and the gesture suppression deadlines.
#include "insertion/text_io.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "hotkeys/suppress.hpp"
#include "support/desktop_fakes.hpp"
#include "support/manual_clock.hpp"
#include "support/run_on_manual_clock.hpp"

namespace kivo {
namespace {

using test::DesktopStep;
using Steps = std::vector<DesktopStep>;

// Each test gets its own manual clock, one-worker runtime, fake desktop and TextIo built on that
// desktop's factories; tests needing other fakes build extra FakeDesktop and TextIo pairs on the
// same clock and runtime.
class TextIoTest : public ::testing::Test {
  protected:
    // suppress_until() is one deadline shared by every TextIo, so a value left over from an
    // earlier test would change the suppression checks here.
    void SetUp() override { suppress_until() = 0; }

    // Goes through run_on_manual_clock so the settles, polls and waits inside the call move the
    // manual clock that elapsed_ms and the step times later read.
    TextResult insert(const std::string& text, InsertMode mode) {
        return test::run_on_manual_clock(clock, [&] { return io.insert_text(text, mode); });
    }
    std::string capture() {
        return test::run_on_manual_clock(clock, [&] { return io.capture_selection(); });
    }
    // Milliseconds of manual time since the fixture was built; the fake desktop stamps its steps
    // on the same scale.
    long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    }
    // The suppression deadline as an offset from the start, in manual-clock milliseconds.
    std::int64_t suppressed_until_ms() const { return suppress_until() - suppress_ms(start); }

    // Members are initialised in declaration order: start reads the clock, and desktop and io need
    // the clock and the desktop, so this order must hold.
    test::ManualClock clock;
    const TimePoint start = clock.now();
    Runtime runtime{1};
    test::FakeDesktop desktop{clock};
    // The factories come from the fixture's own desktop, so tests that set desktop.clipboard or
    // desktop.failures act on what io uses.
    TextIo io{clock, runtime, desktop.clipboard_factory(), desktop.key_factory()};
};

// Readable in failure messages, unlike the expected object itself.
std::string outcome(const TextResult& r) {
    return r ? "ok" : "error: " + r.error();
}

// Builds n copies of a piece, for texts whose byte, code point and glyph counts differ.
std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// The window is 4 ms per code point plus 200 ms, counted after the 60 ms settle: 100 code points
// give 4 × 100 + 200 = 600, 4 code points give 4 × 4 + 200 = 216, whatever the byte count.
TEST_F(TextIoTest, TypingSuppressesGesturesForFourMsPerCodePointPlus200) {
    struct Case {
        std::string text;
        std::int64_t window_ms;
    };
    const Case cases[] = {
        {std::string(100, 'a'), 600},
        // 50 letters each followed by a combining acute accent: 100 code points, 50 glyphs.
        {repeat("e\xCC\x81", 50), 600},
        {"Vi\xE1\xBB\x87t", 216},      // precomposed: 4 code points, 6 bytes
        {"\xF0\x9F\x98\x80 ok", 216},  // one 4-byte emoji + " ok"
    };
    // The cases run one after another on the same clock, so each compares against its own starting
    // time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset per case, because the deadline only moves forward and a longer earlier window
        // would hide a shorter one.
        suppress_until() = 0;
        const long before = elapsed_ms();
        ASSERT_TRUE(insert(c.text, InsertMode::Type).has_value());
        // The settle comes first, then the deadline, then the one batch of text.
        EXPECT_EQ(suppressed_until_ms(), before + 60 + c.window_ms);
        ASSERT_FALSE(desktop.steps().empty());
        // The whole text goes out as one "type" step at the end of the settle, not key by key.
        EXPECT_EQ(desktop.steps().back(), (DesktopStep{before + 60, "type:" + c.text}));
    }
}

// Each mode still waits the 60 ms settle, so two empty insertions take 120 ms, yet nothing is
// typed, pasted or snapshotted and the deadline is not moved.
TEST_F(TextIoTest, EmptyTextSucceedsAfterTheSettleWithoutTouchingAnything) {
    for (auto mode : {InsertMode::Type, InsertMode::Paste}) {
        ASSERT_TRUE(insert("", mode).has_value());
    }
    EXPECT_EQ(elapsed_ms(), 120);
    EXPECT_TRUE(desktop.steps().empty());
    EXPECT_EQ(suppress_until(), 0);
}

// A key port that cannot be opened and a typing call that fails both surface as the insertion's
// error, with the port's message unchanged.
TEST_F(TextIoTest, TypingFailuresAreTheSendersError) {
    desktop.key_factory_fails = true;
    EXPECT_EQ(outcome(insert("abc", InsertMode::Type)), "error: cannot open the display");
    desktop.key_factory_fails = false;
    desktop.failures["type"] = "text contains a NUL character";
    EXPECT_EQ(outcome(insert(std::string("a\0b", 3), InsertMode::Type)),
              "error: text contains a NUL character");
}

// Timeline: 60 ms settle, then snapshot and set, a 40 ms wait until 100, the Ctrl+V chord, and the
// restore 400 ms after the chord at 500; the deadline is likewise 400 ms after the chord.
TEST_F(TextIoTest, PasteSetsWaitsPressesCtrlVWaitsAndRestoresTheUsersText) {
    desktop.clipboard = "old";
    ASSERT_TRUE(insert("xin chào", InsertMode::Paste).has_value());
    EXPECT_EQ(desktop.steps(), (Steps{{60, "snapshot"},
                                      {60, "set:xin chào"},
                                      {100, "down:ctrl"},
                                      {100, "click:v"},
                                      {100, "up:ctrl"},
                                      {500, "restore:UTF8_STRING"}}));
    EXPECT_EQ(desktop.clipboard_now(), "old");
    EXPECT_EQ(suppressed_until_ms(), 100 + 400);
    EXPECT_EQ(elapsed_ms(), 500);
}

// With no text held beforehand there is nothing to give back, so no restore step is taken and the
// pasted text stays, yet the call still returns at 500 ms like a paste that restores.
TEST_F(TextIoTest, PasteLeavesTheTextOnAClipboardThatHeldNoText) {
    ASSERT_TRUE(insert("hello", InsertMode::Paste).has_value());
    EXPECT_EQ(desktop.steps(), (Steps{{60, "snapshot"},
                                      {60, "set:hello"},
                                      {100, "down:ctrl"},
                                      {100, "click:v"},
                                      {100, "up:ctrl"}}));
    EXPECT_EQ(desktop.clipboard_now(), "hello");
    EXPECT_EQ(elapsed_ms(), 500);  // still waits before returning
}

// A failed set stops the paste at once: no chord is sent, no restore is done since the clipboard
// was not changed, and the call returns right after the 60 ms settle.
TEST_F(TextIoTest, PasteFailsWithoutKeysWhenTheClipboardCannotBeSet) {
    desktop.clipboard = "old";
    desktop.failures["set"] = "set refused";
    EXPECT_EQ(outcome(insert("hello", InsertMode::Paste)), "error: set refused");
    EXPECT_EQ(desktop.steps(), (Steps{{60, "snapshot"}, {60, "set:hello"}}));
    EXPECT_EQ(elapsed_ms(), 60);
}

// Control is pressed and refused, so no letter follows, but the snapshot still goes back at the
// usual 500 ms.
TEST_F(TextIoTest, AFailedChordStillRestoresTheClipboard) {
    desktop.clipboard = "old";
    desktop.failures["down:ctrl"] = "XTest refused";
    EXPECT_EQ(outcome(insert("hello", InsertMode::Paste)), "error: XTest refused");
    EXPECT_EQ(desktop.steps(), (Steps{{60, "snapshot"},
                                      {60, "set:hello"},
                                      {100, "down:ctrl"},
                                      {500, "restore:UTF8_STRING"}}));
    EXPECT_EQ(desktop.clipboard_now(), "old");
}

// press_ctrl_chord is called directly, without a settle, so every step lands at 0 ms; Control is
// released whichever step fails.
TEST_F(TextIoTest, ChordReleasesControlEvenWhenTheLetterFails) {
    struct Case {
        std::map<std::string, std::string> failures;
        std::string expected;
    };
    // When both the letter and the release fail, the release error is the one reported.
    const Case cases[] = {
        {{}, "ok"},
        {{{"click:v", "click failed"}}, "error: click failed"},
        // A stuck Control matters more than a lost letter.
        {{{"click:v", "click failed"}, {"up:ctrl", "release failed"}}, "error: release failed"},
        {{{"up:ctrl", "release failed"}}, "error: release failed"},
    };
    for (const auto& c : cases) {
        test::FakeDesktop d(clock);
        d.failures = c.failures;
        TextIo chord_io(clock, runtime, d.clipboard_factory(), d.key_factory());
        EXPECT_EQ(outcome(chord_io.press_ctrl_chord(U'v')), c.expected);
        EXPECT_EQ(d.steps(), (Steps{{0, "down:ctrl"}, {0, "click:v"}, {0, "up:ctrl"}}));
    }
}

// A chord would put the deadline 400 ms ahead; it is kept at 10 000 when already later, and
// becomes 400 only once the deadline is reset to 0.
TEST_F(TextIoTest, SuppressionOnlyMovesForward) {
    suppress_until() = suppress_ms(start) + 10'000;
    ASSERT_TRUE(io.press_ctrl_chord(U'c').has_value());
    EXPECT_EQ(suppressed_until_ms(), 10'000);
    suppress_until() = 0;
    ASSERT_TRUE(io.press_ctrl_chord(U'c').has_value());
    EXPECT_EQ(suppressed_until_ms(), 400);
}

// Capture has no settle: snapshot, clear and the Ctrl+C chord run at 0, the first poll at 30 ms
// already finds the copied text, and the snapshot goes back right after it.
TEST_F(TextIoTest, CaptureReturnsTheSelectionOnTheFirstPollAndRestores) {
    desktop.clipboard = "old";
    // The fake application answers Ctrl+C by writing the selection under the desktop's lock, the
    // same lock the fake's own steps use.
    desktop.on_step = [&](const std::string& step) {
        if (step == "click:c") {
            std::lock_guard lock(desktop.mutex_);
            desktop.clipboard = "the selection";
        }
    };
    EXPECT_EQ(capture(), "the selection");
    EXPECT_EQ(desktop.steps(), (Steps{{0, "snapshot"},
                                      {0, "clear"},
                                      {0, "down:ctrl"},
                                      {0, "click:c"},
                                      {0, "up:ctrl"},
                                      {30, "get"},
                                      {30, "restore:UTF8_STRING"}}));
    EXPECT_EQ(desktop.clipboard_now(), "old");
    EXPECT_EQ(suppressed_until_ms(), 400);
}

// Polling runs every 30 ms and stops at 600 ms, so there are 600 / 30 = 20 "get" steps, the last
// at 600 followed by the clipboard being put back.
TEST_F(TextIoTest, CaptureGivesUpAfter600MsAndPutsTheClipboardBack) {
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> app_copies;  // what Ctrl+C puts there, if anything
        std::string last_step;
    };
    // With nothing held beforehand the clipboard is put back by a second "clear" instead of a
    // restore.
    const Case cases[] = {
        {"old", std::nullopt, "restore:UTF8_STRING"},
        {std::nullopt, std::nullopt, "clear"},
        // An empty selection copies an empty text: nothing captured.
        {"old", "", "restore:UTF8_STRING"},
    };
    for (const auto& c : cases) {
        test::FakeDesktop d(clock);
        d.clipboard = c.before;
        d.on_step = [&](const std::string& step) {
            if (step == "click:c" && c.app_copies) {
                std::lock_guard lock(d.mutex_);
                d.clipboard = c.app_copies;
            }
        };
        TextIo capture_io(clock, runtime, d.clipboard_factory(), d.key_factory());
        const TimePoint t0 = clock.now();
        // Any miss returns an empty string, including a selection copied as empty text.
        EXPECT_EQ(test::run_on_manual_clock(clock, [&] { return capture_io.capture_selection(); }),
                  "");
        EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(600));
        auto steps = d.steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), DesktopStep{600, "get"}), 1);
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                                [](const DesktopStep& s) { return s.what == "get"; }),
                  20);  // one poll every 30 ms
        EXPECT_EQ(steps.back(), (DesktopStep{600, c.last_step}));
        // Whatever the application copied in between, the clipboard ends as it was before the
        // capture.
        EXPECT_EQ(d.clipboard_now(), c.before);
    }
}

// When the chord fails, the poll is skipped and the snapshot goes back at 0 ms, without any "get".
TEST_F(TextIoTest, CaptureWithAFailedChordRestoresAtOnce) {
    desktop.clipboard = "old";
    desktop.failures["click:c"] = "XTest refused";
    EXPECT_EQ(capture(), "");
    EXPECT_EQ(desktop.steps(), (Steps{{0, "snapshot"},
                                      {0, "clear"},
                                      {0, "down:ctrl"},
                                      {0, "click:c"},
                                      {0, "up:ctrl"},
                                      {0, "restore:UTF8_STRING"}}));
}

// A clipboard form whose name is used as both of ClipboardItem's first two fields and whose data
// is the string's bytes.
ClipboardItem form(std::string target, std::string bytes) {
    return {target, target, 8, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// What the user had before a paste or a capture, and what the restore offers back.
struct Held {
    const char* name;
    std::optional<std::string> text;
    std::vector<ClipboardItem> other_forms;
    std::string restore_step;
};

const Held every_kind[] = {
    {"image",
     std::nullopt,
     {form("image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10))},
     "restore:image/png"},
    {"files",
     std::nullopt,
     {form("text/uri-list", "file:///home/u/a%20b.txt\r\nfile:///home/u/c.png\r\n"),
      form("x-special/gnome-copied-files", "copy\nfile:///home/u/a%20b.txt\nfile:///home/u/c.png")},
     "restore:text/uri-list,x-special/gnome-copied-files"},
    {"rich text",
     "đậm và nghiêng",
     {form("text/html", "<b>đậm</b> và <i>nghiêng</i>")},
     "restore:UTF8_STRING,text/html"},
};

// Every kind runs as a paste and as a capture, each on a fresh desktop, and the same restore must
// come back in both.
TEST_F(TextIoTest, PasteAndCaptureGiveBackEveryFormTheUserHad) {
    for (const auto& held : every_kind) {
        for (bool paste : {true, false}) {
            SCOPED_TRACE(std::string(held.name) + (paste ? " / paste" : " / capture"));
            test::FakeDesktop d(clock);
            d.clipboard = held.text;
            d.other_forms = held.other_forms;
            // The focused application copies its selection as text alone.
            d.on_step = [&](const std::string& step) {
                if (step != "click:c") return;
                std::lock_guard lock(d.mutex_);
                d.clipboard = "the selection";
                d.other_forms.clear();
            };
            TextIo held_io(clock, runtime, d.clipboard_factory(), d.key_factory());
            if (paste) {
                auto r = test::run_on_manual_clock(
                    clock, [&] { return held_io.insert_text("dictated", InsertMode::Paste); });
                EXPECT_EQ(outcome(r), "ok");
            } else {
                EXPECT_EQ(
                    test::run_on_manual_clock(clock, [&] { return held_io.capture_selection(); }),
                    "the selection");
            }
            EXPECT_EQ(d.steps().back().what, held.restore_step);
            EXPECT_EQ(d.clipboard_now(), held.text);
            EXPECT_EQ(d.other_forms_now(), held.other_forms);
            // The owner was asked for its forms only, never for the protocol's own targets.
            std::vector<std::string> forms;
            // The list of asked forms is built the way the restore step names them: UTF8_STRING
            // when text is held, then each other form by target.
            if (held.text) forms.push_back("UTF8_STRING");
            for (const auto& f : held.other_forms) forms.push_back(f.target);
            EXPECT_EQ(d.asked, forms);
        }
    }
}

// Kivo never replaces clipboard content it could not keep: an owner that does not give every
// form in time, content over the bound, or a snapshot that failed. A paste then types the text,
// and a capture sends no copy chord; the clipboard is never written.
TEST_F(TextIoTest, AClipboardThatCannotBeKeptWholeIsNeverTouched) {
    struct Case {
        const char* name;
        std::function<void(test::FakeDesktop&)> arrange;
    };
    const Case cases[] = {
        {"a form the owner never gives",
         [](test::FakeDesktop& d) { d.unanswered = {"text/html"}; }},
        {"content over the bound",
         [](test::FakeDesktop& d) { d.snapshot_max_bytes = 16; }},
        {"a failed snapshot",
         [](test::FakeDesktop& d) { d.failures["snapshot"] = "the clipboard did not answer"; }},
    };
    // These two forms hold 12 + 20 = 32 bytes, past the 16-byte bound of the second case.
    const std::vector<ClipboardItem> held = {form("text/html", "<p>plain</p>"),
                                             form("image/png", std::string(20, 'p'))};
    for (const auto& c : cases) {
        for (bool paste : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (paste ? " / paste" : " / capture"));
            test::FakeDesktop d(clock);
            d.clipboard = "plain";
            d.other_forms = held;
            c.arrange(d);
            // Each case's arrange runs before TextIo is built, so the snapshot made inside the
            // call already sees the change.
            TextIo careful(clock, runtime, d.clipboard_factory(), d.key_factory());
            if (paste) {
                auto r = test::run_on_manual_clock(
                    clock, [&] { return careful.insert_text("dictated", InsertMode::Paste); });
                EXPECT_EQ(outcome(r), "ok");
                EXPECT_EQ(d.steps(), (Steps{{60, "snapshot"}, {60, "type:dictated"}}));
            } else {
                EXPECT_EQ(
                    test::run_on_manual_clock(clock, [&] { return careful.capture_selection(); }),
                    "");
                EXPECT_EQ(d.steps(), (Steps{{0, "snapshot"}}));
            }
            EXPECT_EQ(d.clipboard_now(), "plain");
            EXPECT_EQ(d.other_forms_now(), held);
        }
    }
}

// A 4K image is offered as the same bitmap under several names: kept once, it fits the bound and
// comes back whole under every name.
TEST_F(TextIoTest, AnImageUnderSeveralNamesIsKeptAndGivenBack) {
    desktop.snapshot_max_bytes = 40;
    const std::string bitmap(30, 'b');
    desktop.other_forms = {form("image/bmp", bitmap), form("image/x-bmp", bitmap),
                           form("image/x-MS-bmp", bitmap), form("image/png", std::string(8, 'p'))};
    const auto held = desktop.other_forms;
    ASSERT_EQ(outcome(insert("dictated", InsertMode::Paste)), "ok");
    EXPECT_EQ(desktop.steps().back().what,
              "restore:image/bmp,image/x-bmp,image/x-MS-bmp,image/png");
    EXPECT_EQ(desktop.other_forms_now(), held);
    // The image-only clipboard held no text, so none comes back after the restore.
    EXPECT_EQ(desktop.clipboard_now(), std::nullopt);
}

// The fake reports a modifier held until the given millisecond; insertion waits for its release
// after the settle, up to MODIFIER_WAIT.
TEST_F(TextIoTest, NoKeyGoesOutWhileTheUserHoldsAModifier) {
    // Right Ctrl still down from the hands-free stop press: the text waits for its release.
    desktop.modifiers_held_until_ms = 60 + 700;
    // The release comes at 60 + 700 = 760 ms, and typing waits until then instead of starting at
    // the 60 ms settle.
    ASSERT_EQ(outcome(insert("wq", InsertMode::Type)), "ok");
    EXPECT_EQ(desktop.steps(), (Steps{{760, "type:wq"}}));

    // Paste's Ctrl+V and capture's Ctrl+C wait the same way.
    desktop.clipboard = "old";
    desktop.modifiers_held_until_ms = elapsed_ms() + 60 + 300;
    const long paste_start = elapsed_ms();
    ASSERT_EQ(outcome(insert("xin", InsertMode::Paste)), "ok");
    // Index 1 is the paste's snapshot, since step 0 is the earlier typing; it waits the 60 ms
    // settle and the 300 ms hold, 360 ms after the paste started.
    EXPECT_EQ(desktop.steps()[1], (DesktopStep{paste_start + 360, "snapshot"}));
    desktop.modifiers_held_until_ms = elapsed_ms() + 200;
    const long capture_start = elapsed_ms();
    (void)capture();
    // Index 7 is the capture's snapshot after the one typing step and the paste's six; capture has
    // no settle, so it starts exactly when the 200 ms hold ends.
    EXPECT_EQ(desktop.steps()[7], (DesktopStep{capture_start + 200, "snapshot"}));

    // Held past the bound: nothing at all is sent, and the insertion says why.
    test::FakeDesktop d(clock);
    d.modifiers_held_until_ms = 1'000'000;
    TextIo held_io(clock, runtime, d.clipboard_factory(), d.key_factory());
    for (auto mode : {InsertMode::Type, InsertMode::Paste}) {
        const TimePoint t0 = clock.now();
        auto r = test::run_on_manual_clock(clock, [&] { return held_io.insert_text("x", mode); });
        EXPECT_EQ(outcome(r), "error: a modifier key is held down");
        EXPECT_EQ(clock.now() - t0, INSERT_SETTLE + MODIFIER_WAIT);
    }
    EXPECT_EQ(test::run_on_manual_clock(clock, [&] { return held_io.capture_selection(); }), "");
    EXPECT_TRUE(d.steps().empty());
}

// The third argument is polled while waiting for the modifier; once it returns true the insertion
// ends with "insertion stopped" at that moment, 500 ms in, before any step.
TEST_F(TextIoTest, AnInsertionCalledOffBeforeItsFirstKeySendsNothing) {
    desktop.modifiers_held_until_ms = 1'000'000;
    std::atomic<bool> esc{false};
    auto r = test::run_on_manual_clock(clock, [&] {
        return io.insert_text("text", InsertMode::Type, [&] {
            // The user gives up waiting and presses Esc 500 ms in.
            if (elapsed_ms() >= 500) esc = true;
            return esc.load();
        });
    });
    EXPECT_EQ(outcome(r), "error: insertion stopped");
    EXPECT_EQ(elapsed_ms(), 500);
    EXPECT_TRUE(desktop.steps().empty());
}

// The clipboard goes back once the application has read the pasted text, not before 400 ms and
// not later than 3 s after Ctrl+V.
TEST_F(TextIoTest, PasteRestoresOnceTheApplicationHasReadTheText) {
    // The restore waits until the application has fetched the pasted text, but not less than 400
    // ms and not more than 3000 ms after the chord at 100 ms: a fetch at once restores at 500, one
    // after 1000 ms at 1100, none at 3100.
    struct Case {
        std::optional<long> fetch_after_ms;
        long restore_at_ms;
    };
    const Case cases[] = {{0, 100 + 400}, {1000, 100 + 1000}, {std::nullopt, 100 + 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fetch_after_ms ? std::to_string(*c.fetch_after_ms) : "never");
        test::FakeDesktop d(clock);
        d.clipboard = "password";
        // An empty optional means the fake application never fetches the text.
        d.fetch_delay_ms = c.fetch_after_ms;
        TextIo late(clock, runtime, d.clipboard_factory(), d.key_factory());
        auto r = test::run_on_manual_clock(
            clock, [&] { return late.insert_text("dictated", InsertMode::Paste); });
        ASSERT_EQ(outcome(r), "ok");
        EXPECT_EQ(d.steps().back(), (DesktopStep{c.restore_at_ms, "restore:UTF8_STRING"}));
        EXPECT_EQ(d.clipboard_now(), "password");
    }
}

// A translation's capture started while a dictation is pasting waits for the whole paste: it never
// captures the dictated text, the paste never puts the emptied clipboard back, and no key of one
// lands inside the other's chord.
TEST_F(TextIoTest, APasteAndACaptureNeverInterleave) {
    desktop.clipboard = "old";
    std::atomic<bool> pasting{false};
    desktop.on_step = [&](const std::string& step) {
        if (step == "set:dictated") pasting = true;
        if (step != "click:c") return;
        std::lock_guard lock(desktop.mutex_);
        desktop.clipboard = "the selection";
    };
    // Two workers, so the paste and the capture can truly run at the same time on the same TextIo.
    Runtime two(2);
    TextIo shared(clock, two, desktop.clipboard_factory(), desktop.key_factory());
    std::string captured;
    // The paste is started first; the busy loop uses real sleeps so the capture begins only after
    // the fake has seen set:dictated.
    auto r = test::run_on_manual_clock(clock, [&] {
        auto paste = two.spawn_blocking(
            [&] { (void)shared.insert_text_blocking("dictated", InsertMode::Paste); });
        // The capture starts once the dictated text is on the clipboard.
        while (!pasting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto capture = two.spawn_blocking([&] { captured = shared.capture_selection_blocking(); });
        paste.join();
        capture.join();
        return 0;
    });
    (void)r;
    EXPECT_EQ(captured, "the selection");
    EXPECT_EQ(desktop.clipboard_now(), "old");
    std::vector<std::string> order;
    for (const auto& s : desktop.steps()) order.push_back(s.what);
    // The capture's snapshot comes after the paste's restore, so it sees "old" and not the
    // dictated text, and the two chords never overlap.
    EXPECT_EQ(order, (std::vector<std::string>{"snapshot", "set:dictated", "down:ctrl", "click:v",
                                               "up:ctrl", "restore:UTF8_STRING", "snapshot",
                                               "clear", "down:ctrl", "click:c", "up:ctrl", "get",
                                               "restore:UTF8_STRING"}));
}

// A non-empty selection reported by the focused window is returned directly: no snapshot, clear or
// chord.
TEST_F(TextIoTest, CaptureReadsTheFocusedWindowsOwnSelectionWithoutKeys) {
    desktop.clipboard = "old";
    desktop.focused_selection = "selected in place";
    EXPECT_EQ(capture(), "selected in place");
    EXPECT_TRUE(desktop.steps().empty());

    // An empty own selection is no selection: the copy chord is tried.
    desktop.focused_selection = "";
    EXPECT_EQ(capture(), "");
    EXPECT_EQ(desktop.steps().front().what, "snapshot");
}

// A terminal interrupts its program on Ctrl+C: it gets its own copy chord, or none.
TEST_F(TextIoTest, ATerminalGetsItsOwnCopyChordOrNone) {
    desktop.clipboard = "old";
    desktop.copy_chord = CopyChord::CtrlShiftC;
    desktop.on_step = [&](const std::string& step) {
        if (step != "click:c") return;
        std::lock_guard lock(desktop.mutex_);
        desktop.clipboard = "ls -l";
    };
    EXPECT_EQ(capture(), "ls -l");
    EXPECT_EQ(desktop.steps(), (Steps{{0, "snapshot"},
                                      {0, "clear"},
                                      {0, "down:ctrl"},
                                      {0, "down:shift"},
                                      {0, "click:c"},
                                      {0, "up:shift"},
                                      {0, "up:ctrl"},
                                      {30, "get"},
                                      {30, "restore:UTF8_STRING"}}));

    test::FakeDesktop d(clock);
    d.clipboard = "old";
    d.copy_chord = CopyChord::NoChord;
    TextIo terminal(clock, runtime, d.clipboard_factory(), d.key_factory());
    EXPECT_EQ(test::run_on_manual_clock(clock, [&] { return terminal.capture_selection(); }), "");
    EXPECT_TRUE(d.steps().empty());
    EXPECT_EQ(d.clipboard_now(), "old");
}

// A clipboard handle that cannot be made fails paste and writes with "clipboard unavailable" and
// gives an empty capture, before any key is sent.
TEST_F(TextIoTest, AnUnusableClipboardFailsPasteAndWritesAndCapturesNothing) {
    desktop.clipboard_factory_fails = true;
    EXPECT_EQ(outcome(insert("hello", InsertMode::Paste)), "error: clipboard unavailable");
    EXPECT_EQ(outcome(io.set_clipboard_text("x")), "error: clipboard unavailable");
    EXPECT_EQ(capture(), "");
    EXPECT_TRUE(desktop.steps().empty());  // no key was sent either

    // The handle is made on a later take once the clipboard is there.
    desktop.clipboard_factory_fails = false;
    EXPECT_TRUE(io.set_clipboard_text("x").has_value());
}

// A read that throws on the worker ends the capture empty, and the holder then stays unusable: a
// later write fails even with read_throws cleared, and no step is recorded.
TEST_F(TextIoTest, AHolderThatFailsLeavesTheClipboardUnusable) {
    desktop.read_throws = true;
    EXPECT_EQ(capture(), "");  // the worker's failure is an empty capture
    desktop.read_throws = false;
    EXPECT_EQ(outcome(io.set_clipboard_text("x")), "error: clipboard unavailable");
    EXPECT_TRUE(desktop.steps().empty());
}

// A write is a single set step at 0 ms, with no settle, snapshot or restore, and a refused set
// reports the library's message as given.
TEST_F(TextIoTest, SetClipboardTextWritesOnceAndReportsTheLibrarysError) {
    desktop.clipboard = "old";
    ASSERT_TRUE(io.set_clipboard_text("translated").has_value());
    EXPECT_EQ(desktop.steps(), (Steps{{0, "set:translated"}}));
    EXPECT_EQ(desktop.clipboard_now(), "translated");
    desktop.failures["set"] = "selection refused";
    EXPECT_EQ(outcome(io.set_clipboard_text("again")), "error: selection refused");
}

// The reply comes through the callback from a worker, so each check blocks on its promise; a
// second TextIo is made after the factory is set to fail.
TEST_F(TextIoTest, CopyTextCommandRepliesFromAWorker) {
    std::promise<TextResult> ok;
    io.copy_text_command("card text", [&](TextResult r) { ok.set_value(r); });
    EXPECT_TRUE(ok.get_future().get().has_value());
    EXPECT_EQ(desktop.clipboard_now(), "card text");

    desktop.clipboard_factory_fails = true;
    TextIo no_clipboard(clock, runtime, desktop.clipboard_factory(), desktop.key_factory());
    std::promise<TextResult> failed;
    no_clipboard.copy_text_command("x", [&](TextResult r) { failed.set_value(r); });
    EXPECT_EQ(outcome(failed.get_future().get()), "error: clipboard unavailable");
}

}  // namespace
}  // namespace kivo
