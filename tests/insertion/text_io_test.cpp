// Typing, pasting, selection capture and clipboard writes against fake ports on a manual clock:
// the order and timing of every key and clipboard step, and the gesture suppression deadlines.
#include "insertion/text_io.hpp"

#include <gtest/gtest.h>

#include <future>

#include "hotkeys/suppress.hpp"
#include "support/desktop_fakes.hpp"
#include "support/manual_clock.hpp"
#include "support/run_on_manual_clock.hpp"

namespace kivo {
namespace {

using test::DesktopStep;
using Steps = std::vector<DesktopStep>;

class TextIoTest : public ::testing::Test {
  protected:
    void SetUp() override { suppress_until() = 0; }

    TextResult insert(const std::string& text, InsertMode mode) {
        return test::run_on_manual_clock(clock, [&] { return io.insert_text(text, mode); });
    }
    std::string capture() {
        return test::run_on_manual_clock(clock, [&] { return io.capture_selection(); });
    }
    long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    }
    // The suppression deadline as an offset from the start, in manual-clock milliseconds.
    std::int64_t suppressed_until_ms() const { return suppress_until() - wall_start; }

    test::ManualClock clock;
    const TimePoint start = clock.now();
    const std::int64_t wall_start = clock.wall_ms();
    Runtime runtime{1};
    test::FakeDesktop desktop{clock};
    TextIo io{clock, runtime, desktop.clipboard_factory(), desktop.key_factory()};
};

// Readable in failure messages, unlike the expected object itself.
std::string outcome(const TextResult& r) {
    return r ? "ok" : "error: " + r.error();
}

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        suppress_until() = 0;
        const long before = elapsed_ms();
        ASSERT_TRUE(insert(c.text, InsertMode::Type).has_value());
        // The settle comes first, then the deadline, then the one batch of text.
        EXPECT_EQ(suppressed_until_ms(), before + 60 + c.window_ms);
        ASSERT_FALSE(desktop.steps().empty());
        EXPECT_EQ(desktop.steps().back(), (DesktopStep{before + 60, "type:" + c.text}));
    }
}

TEST_F(TextIoTest, EmptyTextSucceedsAfterTheSettleWithoutTouchingAnything) {
    for (auto mode : {InsertMode::Type, InsertMode::Paste}) {
        ASSERT_TRUE(insert("", mode).has_value());
    }
    EXPECT_EQ(elapsed_ms(), 120);
    EXPECT_TRUE(desktop.steps().empty());
    EXPECT_EQ(suppress_until(), 0);
}

TEST_F(TextIoTest, TypingFailuresAreTheSendersError) {
    desktop.key_factory_fails = true;
    EXPECT_EQ(outcome(insert("abc", InsertMode::Type)), "error: cannot open the display");
    desktop.key_factory_fails = false;
    desktop.failures["type"] = "text contains a NUL character";
    EXPECT_EQ(outcome(insert(std::string("a\0b", 3), InsertMode::Type)),
              "error: text contains a NUL character");
}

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

TEST_F(TextIoTest, PasteFailsWithoutKeysWhenTheClipboardCannotBeSet) {
    desktop.clipboard = "old";
    desktop.failures["set"] = "set refused";
    EXPECT_EQ(outcome(insert("hello", InsertMode::Paste)), "error: set refused");
    EXPECT_EQ(desktop.steps(), (Steps{{60, "snapshot"}, {60, "set:hello"}}));
    EXPECT_EQ(elapsed_ms(), 60);
}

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

TEST_F(TextIoTest, ChordReleasesControlEvenWhenTheLetterFails) {
    struct Case {
        std::map<std::string, std::string> failures;
        std::string expected;
    };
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

TEST_F(TextIoTest, SuppressionOnlyMovesForward) {
    suppress_until() = wall_start + 10'000;
    ASSERT_TRUE(io.press_ctrl_chord(U'c').has_value());
    EXPECT_EQ(suppressed_until_ms(), 10'000);
    suppress_until() = 0;
    ASSERT_TRUE(io.press_ctrl_chord(U'c').has_value());
    EXPECT_EQ(suppressed_until_ms(), 400);
}

TEST_F(TextIoTest, CaptureReturnsTheSelectionOnTheFirstPollAndRestores) {
    desktop.clipboard = "old";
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

TEST_F(TextIoTest, CaptureGivesUpAfter600MsAndPutsTheClipboardBack) {
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> app_copies;  // what Ctrl+C puts there, if anything
        std::string last_step;
    };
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
        EXPECT_EQ(test::run_on_manual_clock(clock, [&] { return capture_io.capture_selection(); }),
                  "");
        EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(600));
        auto steps = d.steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), DesktopStep{600, "get"}), 1);
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                                [](const DesktopStep& s) { return s.what == "get"; }),
                  20);  // one poll every 30 ms
        EXPECT_EQ(steps.back(), (DesktopStep{600, c.last_step}));
        EXPECT_EQ(d.clipboard_now(), c.before);
    }
}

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
            if (held.text) forms.push_back("UTF8_STRING");
            for (const auto& f : held.other_forms) forms.push_back(f.target);
            EXPECT_EQ(d.asked, forms);
        }
    }
}

TEST_F(TextIoTest, AFormTheOwnerNeverGivesIsLostAlone) {
    desktop.clipboard = "plain";
    desktop.other_forms = {form("text/html", "<p>plain</p>"), form("image/png", "\x89PNG")};
    desktop.unanswered = {"text/html"};
    ASSERT_EQ(outcome(insert("dictated", InsertMode::Paste)), "ok");
    EXPECT_EQ(desktop.steps().back(), (DesktopStep{500, "restore:UTF8_STRING,image/png"}));
    EXPECT_EQ(desktop.clipboard_now(), "plain");
    EXPECT_EQ(desktop.other_forms_now(), (std::vector{form("image/png", "\x89PNG")}));
}

// Beyond the bound only the text is kept; content with no text then counts as nothing: a paste
// leaves the inserted text, a capture clears.
TEST_F(TextIoTest, ContentOverTheBoundKeepsOnlyItsText) {
    struct Case {
        std::optional<std::string> text;
        bool paste;
        std::string last_step;
        std::optional<std::string> text_after;
    };
    const Case cases[] = {
        {"old", true, "restore:text:old", "old"},
        {"old", false, "restore:text:old", "old"},
        {std::nullopt, true, "up:ctrl", "dictated"},
        {std::nullopt, false, "clear", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<no text>") + (c.paste ? " / paste" : " / capture"));
        test::FakeDesktop d(clock);
        d.snapshot_max_bytes = 16;
        d.clipboard = c.text;
        d.other_forms = {form("image/png", std::string(14, 'x'))};  // 3 + 14 bytes with the text
        if (!c.text) d.other_forms.push_back(form("image/bmp", std::string(3, 'y')));
        TextIo bounded(clock, runtime, d.clipboard_factory(), d.key_factory());
        if (c.paste)
            (void)test::run_on_manual_clock(
                clock, [&] { return bounded.insert_text("dictated", InsertMode::Paste); });
        else
            (void)test::run_on_manual_clock(clock, [&] { return bounded.capture_selection(); });
        EXPECT_EQ(d.steps().back().what, c.last_step);
        EXPECT_EQ(d.clipboard_now(), c.text_after);
        EXPECT_TRUE(d.other_forms_now().empty());
    }
}

// A snapshot that fails counts as a clipboard that held nothing, as an unreadable text did.
TEST_F(TextIoTest, AFailedSnapshotCountsAsNothingHeld) {
    desktop.clipboard = "old";
    desktop.failures["snapshot"] = "the clipboard did not answer";
    ASSERT_EQ(outcome(insert("dictated", InsertMode::Paste)), "ok");
    EXPECT_EQ(desktop.steps().back().what, "up:ctrl");
    EXPECT_EQ(desktop.clipboard_now(), "dictated");
    EXPECT_EQ(capture(), "");
    EXPECT_EQ(desktop.steps().back().what, "clear");
    EXPECT_EQ(desktop.clipboard_now(), std::nullopt);
}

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

TEST_F(TextIoTest, AHolderThatFailsLeavesTheClipboardUnusable) {
    desktop.read_throws = true;
    EXPECT_EQ(capture(), "");  // the worker's failure is an empty capture
    desktop.read_throws = false;
    EXPECT_EQ(outcome(io.set_clipboard_text("x")), "error: clipboard unavailable");
    EXPECT_TRUE(desktop.steps().empty());
}

TEST_F(TextIoTest, SetClipboardTextWritesOnceAndReportsTheLibrarysError) {
    desktop.clipboard = "old";
    ASSERT_TRUE(io.set_clipboard_text("translated").has_value());
    EXPECT_EQ(desktop.steps(), (Steps{{0, "set:translated"}}));
    EXPECT_EQ(desktop.clipboard_now(), "translated");
    desktop.failures["set"] = "selection refused";
    EXPECT_EQ(outcome(io.set_clipboard_text("again")), "error: selection refused");
}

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
