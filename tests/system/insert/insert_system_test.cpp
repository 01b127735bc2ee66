// Typing, pasting, selection capture and clipboard writes against a real GTK text field in another
// process, under a private Xvfb: the libxdo sender and the GTK clipboard with the real TextIo.
// This process runs the GTK main loop on its main thread (it owns our clipboard content) and the
// tests on a second thread, as the program's blocking workers do. The real keyboard listener runs
// here too, as in the program, and shares the suppression deadline with the TextIo: none of the
// program's own keys may ever reach the action channel as a gesture.
//
// With --bench it prints the insertion timings instead of running the tests (bench/insert.sh).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "hotkeys/keyboard_listener.hpp"
#include "hotkeys/suppress.hpp"
#include "insertion/text_io.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "kit/sync.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/x11_keyboard_hook.hpp"
#include "platform/linux/xdo_key_sender.hpp"
#include "support/xvfb_display.hpp"
#include "x_session.hpp"

extern "C" {
#include <xdo.h>
}

namespace kivo {

void PrintTo(Action a, std::ostream* os) {
    *os << action_name(a);
}

namespace {

using namespace std::chrono_literals;
using systest::TextField;
using systest::xclip_clipboard;
using A = Action;

// Set by main.
platform::GtkShell* shell;  // the UI queue the clipboard goes through
TextField* field;
Receiver<Action>* actions;         // what the listener sends
systest::XTestKeyboard* keyboard;  // the user's keys

// Returns once the suppression deadline has passed: from then on the listener hears every key
// again.
void wait_out_suppression() {
    while (suppress_ms(system_clock().now()) <= suppress_until().load())
        std::this_thread::sleep_for(10ms);
}

// Every action the listener sends from now until a marker: once no suppression window is open,
// the user presses Esc, and the actions are collected up to the Escape it produces. Key events
// reach the listener in order, so everything sent before the marker has been through the
// recogniser by then; no guess at how long to wait for silence.
std::vector<Action> actions_up_to_marker() {
    wait_out_suppression();
    std::vector<Action> got;
    if (!keyboard->key("Escape", true) || !keyboard->key("Escape", false)) {
        ADD_FAILURE() << "cannot send the Esc marker";
        return got;
    }
    while (got.empty() || got.back() != A::Escape) {
        std::optional<Action> a;
        if (actions->recv_until(system_clock(), system_clock().now() + 10s, a) !=
            RecvStatus::Value) {
            ADD_FAILURE() << "the listener sent no Escape for the marker";
            break;
        }
        got.push_back(*a);
    }
    return got;
}

KeySenderFactory xdo_factory() {
    return [] { return platform::make_xdo_key_sender(); };
}

ClipboardFactory gtk_factory() {
    return [] { return platform::make_gtk_clipboard(*shell); };
}

// Leaves the CLIPBOARD selection with no owner, outside any TextIo.
void empty_clipboard() {
    auto cb = platform::make_gtk_clipboard(*shell);
    ASSERT_TRUE(cb.has_value());
    ASSERT_TRUE((*cb)->clear().has_value());
    ASSERT_EQ(xclip_clipboard(), std::nullopt);
}

class InsertSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(field && field->ready());
        ASSERT_TRUE(field->set(""));
    }
    // Whatever a case typed, pasted or copied, the listener heard it and sent nothing for it.
    void TearDown() override {
        EXPECT_EQ(actions_up_to_marker(), std::vector<Action>{A::Escape})
            << "the program's own keys reached the action channel";
    }
    Runtime runtime{2};
    TextIo io{system_clock(), runtime, gtk_factory(), xdo_factory()};
};

TEST_F(InsertSystem, TypesUnicodeTabsAndLineBreaksExactly) {
    // Capitals outside ASCII, a combining accent (e + U+0301), a character outside the BMP, and
    // every kind of line break.
    const std::string text =
        "Xin chào, tiếng Việt ✓\tcột hai\nĐÂY Ở Ê Ô À Ünïcödé e\xCC\x81 € "
        "🙂\r\nend\rlast";
    const std::string expected =
        "Xin chào, tiếng Việt ✓\tcột hai\nĐÂY Ở Ê Ô À Ünïcödé e\xCC\x81 € "
        "🙂\nend\nlast";
    ASSERT_TRUE(io.insert_text(text, InsertMode::Type).has_value());
    EXPECT_EQ(field->wait_for(expected, 5s), expected);
    // Typing again appends at the cursor: nothing (a stuck modifier) changed the keys.
    ASSERT_TRUE(io.insert_text(" ok", InsertMode::Type).has_value());
    EXPECT_EQ(field->wait_for(expected + " ok", 5s), expected + " ok");
}

TEST_F(InsertSystem, NulIsRefusedAndOtherControlCharactersAreLeftOut) {
    auto r = io.insert_text(std::string("ab\0cd", 5), InsertMode::Type);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "text contains a NUL character");
    // An escape sequence, a bell, DEL and a C1 control (U+009B, CSI) type as nothing.
    ASSERT_TRUE(io.insert_text("z\x1b[31mred\x07\x7f\xC2\x9B!", InsertMode::Type).has_value());
    EXPECT_EQ(field->wait_for("z[31mred!", 5s), "z[31mred!");
}

TEST_F(InsertSystem, PasteInsertsAndPutsTheEarlierClipboardTextBack) {
    ASSERT_TRUE(io.set_clipboard_text("bản trước").has_value());
    ASSERT_TRUE(io.insert_text("dán thử ✓ 🙂", InsertMode::Paste).has_value());
    EXPECT_EQ(field->wait_for("dán thử ✓ 🙂", 5s), "dán thử ✓ 🙂");
    EXPECT_EQ(xclip_clipboard(), "bản trước");
}

TEST_F(InsertSystem, PasteLeavesTheTextWhenTheClipboardHeldNone) {
    empty_clipboard();
    ASSERT_TRUE(io.insert_text("chỉ một lần", InsertMode::Paste).has_value());
    EXPECT_EQ(field->wait_for("chỉ một lần", 5s), "chỉ một lần");
    EXPECT_EQ(xclip_clipboard(), "chỉ một lần");
}

TEST_F(InsertSystem, CaptureReturnsTheSelectionAndRestoresTheClipboard) {
    ASSERT_TRUE(field->set("chọn đoạn này\nvà dòng này"));
    ASSERT_TRUE(field->select_all());
    ASSERT_TRUE(io.set_clipboard_text("của người dùng").has_value());
    EXPECT_EQ(io.capture_selection(), "chọn đoạn này\nvà dòng này");
    EXPECT_EQ(xclip_clipboard(), "của người dùng");

    // With no text before, the clipboard is left empty again.
    empty_clipboard();
    ASSERT_TRUE(field->select_all());
    EXPECT_EQ(io.capture_selection(), "chọn đoạn này\nvà dòng này");
    EXPECT_EQ(xclip_clipboard(), std::nullopt);
}

TEST_F(InsertSystem, CaptureWithNothingSelectedGivesEmptyTextAndRestores) {
    ASSERT_TRUE(field->set("không chọn gì"));  // cursor at the end, no selection
    ASSERT_TRUE(io.set_clipboard_text("giữ nguyên").has_value());
    EXPECT_EQ(io.capture_selection(), "");
    EXPECT_EQ(xclip_clipboard(), "giữ nguyên");
    EXPECT_EQ(field->get(), "không chọn gì");
}

TEST_F(InsertSystem, CopyTextPutsItsTextOnTheClipboard) {
    std::promise<TextResult> answer;
    io.copy_text_command("bản dịch ✓", [&](TextResult r) { answer.set_value(std::move(r)); });
    ASSERT_TRUE(answer.get_future().get().has_value());
    EXPECT_EQ(xclip_clipboard(), "bản dịch ✓");
}

// ---------------------------------------------------------------------------------------------
// Whatever another application had on the clipboard is offered again after a paste and after a
// capture, every form of it byte for byte.

enum class Borrow { Paste, Capture };

const char* borrow_name(Borrow how) {
    return how == Borrow::Paste ? "paste" : "capture";
}

// One paste or one capture in the field, checked as the user sees it.
void borrow_clipboard(TextIo& io, Borrow how) {
    if (how == Borrow::Paste) {
        ASSERT_TRUE(field->set(""));
        ASSERT_TRUE(io.insert_text("dán ✓", InsertMode::Paste).has_value());
        EXPECT_EQ(field->wait_for("dán ✓", 5s), "dán ✓");
    } else {
        ASSERT_TRUE(field->set("chọn ✓"));
        ASSERT_TRUE(field->select_all());
        EXPECT_EQ(io.capture_selection(), "chọn ✓");
    }
}

// The forms the clipboard offers, without the ones every owner answers by itself.
std::vector<std::string> forms_offered() {
    std::vector<std::string> forms;
    for (auto& t : systest::xclip_targets())
        if (t != "TARGETS" && t != "TIMESTAMP" && t != "MULTIPLE" && t != "SAVE_TARGETS")
            forms.push_back(std::move(t));
    std::sort(forms.begin(), forms.end());
    return forms;
}

using Forms = std::vector<std::pair<std::string, std::string>>;

void expect_offered_exactly(const Forms& forms) {
    std::vector<std::string> targets;
    for (const auto& f : forms) targets.push_back(f.first);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(forms_offered(), targets);
    for (const auto& [target, bytes] : forms) {
        const auto back = systest::xclip_read(target);
        ASSERT_TRUE(back.has_value()) << target << " is not given";
        EXPECT_EQ(back->size(), bytes.size()) << target;
        EXPECT_TRUE(*back == bytes) << target << " came back changed";
    }
}

// Noise does not compress: about 700 KB, so X moves it in pieces (INCR) both ways.
std::string noisy_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 480);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::uint32_t x = 2463534242u;
    for (int row = 0; row < 480; ++row)
        for (int i = 0; i < 480 * 3; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            pixels[row * stride + i] = static_cast<guchar>(x);
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    std::string png;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr))
        png.assign(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

std::string owner_program;  // set by main

TEST_F(InsertSystem, AnImageFromAnotherProgramComesBackByteForByte) {
    const std::string png = noisy_png();
    ASSERT_GT(png.size(), 512u * 1024);
    for (Borrow how : {Borrow::Paste, Borrow::Capture}) {
        SCOPED_TRACE(borrow_name(how));
        auto xclip = systest::OtherOwner::xclip("image/png", png);
        ASSERT_TRUE(xclip.ok());
        borrow_clipboard(io, how);
        expect_offered_exactly({{"image/png", png}});
        // After a paste no text is left in the image's place. (A capture reads the field's own
        // selection and leaves xclip the owner, which answers every form with its bytes.)
        if (how == Borrow::Paste) EXPECT_EQ(xclip_clipboard(), std::nullopt);
    }
}

TEST_F(InsertSystem, CopiedFilesAndRichTextComeBackWithEveryForm) {
    const Forms files = {
        {"text/uri-list",
         "file:///home/user/t%C3%A0i%20li%E1%BB%87u.txt\r\nfile:///home/user/%E1%BA%A3nh.png\r\n"},
        {"x-special/gnome-copied-files",
         "copy\nfile:///home/user/t%C3%A0i%20li%E1%BB%87u.txt\nfile:///home/user/%E1%BA%A3nh.png"},
    };
    const Forms rich_text = {
        {"text/html", "<meta charset=\"utf-8\"><b>đậm</b> và <i>nghiêng</i>"},
        {"UTF8_STRING", "đậm và nghiêng"},
    };
    for (const Forms* forms : {&files, &rich_text}) {
        for (Borrow how : {Borrow::Paste, Borrow::Capture}) {
            SCOPED_TRACE(forms->front().first + " / " + borrow_name(how));
            auto owner = systest::OtherOwner::program(owner_program, *forms);
            ASSERT_TRUE(owner.ok());
            borrow_clipboard(io, how);
            expect_offered_exactly(*forms);
        }
    }
}

TEST_F(InsertSystem, TextFromAnotherProgramComesBackAsBefore) {
    for (Borrow how : {Borrow::Paste, Borrow::Capture}) {
        SCOPED_TRACE(borrow_name(how));
        auto xclip = systest::OtherOwner::xclip("UTF8_STRING", "của chương trình khác ✓");
        ASSERT_TRUE(xclip.ok());
        borrow_clipboard(io, how);
        EXPECT_EQ(xclip_clipboard(), "của chương trình khác ✓");
        expect_offered_exactly({{"UTF8_STRING", "của chương trình khác ✓"}});
    }
}

// An application that never answers for one of its forms (hung, or buggy) holds the paste up no
// longer than the clipboard's usual bound. Its clipboard could not be kept whole, so it is not
// touched at all: the dictation is typed instead.
TEST_F(InsertSystem, AClipboardItsOwnerDoesNotFullyGiveIsLeftAlone) {
    const Forms answered = {{"text/html", "<p>giữ lại</p>"}, {"UTF8_STRING", "giữ lại"}};
    auto owner = systest::OtherOwner::program(owner_program, answered, {"image/png"});
    ASSERT_TRUE(owner.ok());
    const std::vector<std::string> offered = {"UTF8_STRING", "image/png", "text/html"};
    ASSERT_EQ(forms_offered(), offered);
    const auto start = std::chrono::steady_clock::now();
    borrow_clipboard(io, Borrow::Paste);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              platform::CLIPBOARD_ANSWER_TIMEOUT + INSERT_SETTLE + 2s);
    // Still the other program's, every form of it.
    EXPECT_EQ(forms_offered(), offered);
    EXPECT_EQ(xclip_clipboard(), "giữ lại");
    EXPECT_EQ(systest::xclip_read("text/html"), "<p>giữ lại</p>");

    // A capture sends no copy chord into it either.
    ASSERT_TRUE(field->set("không chép"));
    EXPECT_EQ(io.capture_selection(), "");
    EXPECT_EQ(forms_offered(), offered);
}

// A 4K picture copied in a GTK program is offered in many formats, the same 24 MiB bitmap under
// three names among them: it survives a pasted dictation byte for byte.
TEST_F(InsertSystem, A4KImageSurvivesAPastedDictation) {
    ASSERT_TRUE(field->copy_image(3840, 2160));
    const auto bmp = systest::xclip_read("image/bmp");
    const auto png = systest::xclip_read("image/png");
    ASSERT_TRUE(bmp && png);
    ASSERT_GT(bmp->size(), 3840u * 2160 * 3);
    ASSERT_TRUE(field->set(""));
    ASSERT_TRUE(io.insert_text("dán trên ảnh ✓", InsertMode::Paste).has_value());
    EXPECT_EQ(field->wait_for("dán trên ảnh ✓", 10s), "dán trên ảnh ✓");
    for (const char* name : {"image/bmp", "image/x-bmp", "image/x-MS-bmp"}) {
        const auto back = systest::xclip_read(name);
        ASSERT_TRUE(back.has_value()) << name << " is gone";
        EXPECT_TRUE(*back == *bmp) << name << " came back changed";
    }
    EXPECT_TRUE(systest::xclip_read("image/png") == png);
    EXPECT_EQ(xclip_clipboard(), std::nullopt);  // no dictated text left in the image's place
}

// A terminal takes Ctrl+C as an interrupt of its foreground program. A translation gesture over a
// terminal with nothing selected must leave that program running.
TEST_F(InsertSystem, CaptureNeverInterruptsATerminalsProgram) {
    const std::string marker = "4321.5";  // a sleep nobody else runs
    test::ChildOptions quiet;
    quiet.quiet = true;
    auto xterm = test::ChildProcess::spawn(
        {"xterm", "-geometry", "80x10+0+0", "-e", "sleep", marker}, quiet);
    ASSERT_TRUE(xterm.has_value());
    const auto window = test::run_program(
        {"xdotool", "search", "--sync", "--onlyvisible", "--class", "XTerm"}, 20s);
    ASSERT_TRUE(window && window->status == 0 && !window->out.empty());
    const std::string id = window->out.substr(0, window->out.find('\n'));
    ASSERT_EQ(test::run_program({"xdotool", "windowfocus", "--sync", id}, 10s)->status, 0);
    auto sleeping = [&] {
        auto r = test::run_program({"pgrep", "-f", "sleep " + marker}, 5s);
        return r && r->status == 0;
    };
    ASSERT_TRUE(sleeping());

    ASSERT_TRUE(io.set_clipboard_text("của người dùng").has_value());
    EXPECT_EQ(io.capture_selection(), "");
    std::this_thread::sleep_for(300ms);  // a SIGINT would have ended it by now
    EXPECT_TRUE(sleeping()) << "the terminal's program was interrupted";
    EXPECT_EQ(xclip_clipboard(), "của người dùng");
    xterm->stop();
    EXPECT_TRUE(field->focus());
}

// The clipboard called from the UI thread itself answers directly instead of posting to itself.
TEST_F(InsertSystem, ClipboardCallsOnTheUiThreadDoNotWaitForThemselves) {
    struct Outcome {
        bool set_ok = false;
        std::string read;
    };
    std::promise<Outcome> done;
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<std::promise<Outcome>*>(data);
            Outcome o;
            auto cb = platform::make_gtk_clipboard(*shell);
            if (cb) {
                o.set_ok = (*cb)->set_text("từ luồng giao diện").has_value();
                o.read = (*cb)->get_text().value_or("<no text>");
            }
            p->set_value(o);
            return G_SOURCE_REMOVE;
        },
        &done);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    Outcome o = future.get();
    EXPECT_TRUE(o.set_ok);
    EXPECT_EQ(o.read, "từ luồng giao diện");
    EXPECT_EQ(xclip_clipboard(), "từ luồng giao diện");
}

// On the UI thread a snapshot runs the main loop itself until another program's answers are in.
TEST_F(InsertSystem, ASnapshotOnTheUiThreadWaitsForItsAnswersThere) {
    const Forms forms = {{"text/html", "<i>giao diện</i>"}, {"UTF8_STRING", "giao diện"}};
    auto owner = systest::OtherOwner::program(owner_program, forms);
    ASSERT_TRUE(owner.ok());
    std::promise<std::string> done;
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<std::promise<std::string>*>(data);
            auto cb = platform::make_gtk_clipboard(*shell);
            if (!cb) {
                p->set_value("no clipboard");
                return G_SOURCE_REMOVE;
            }
            auto snapshot = (*cb)->snapshot();
            if (!snapshot || snapshot->items.size() != 2)
                p->set_value("snapshot: " + (snapshot
                                                 ? std::to_string(snapshot->items.size()) + " forms"
                                                 : snapshot.error()));
            else if (!(*cb)->set_text("tạm").has_value())
                p->set_value("set_text failed");
            else
                p->set_value((*cb)->restore(std::move(*snapshot)) ? "ok" : "restore failed");
            return G_SOURCE_REMOVE;
        },
        &done);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "ok");
    expect_offered_exactly(forms);
}

// A dictation whose text arrives while the user holds Right Ctrl again (the hands-free stop press
// still down, or a new press) must not turn its text into Ctrl shortcuts: "wq" typed with Control
// held would close a window and quit. The text waits for the release, and the release itself still
// counts as the user's.
TEST_F(InsertSystem, NothingIsTypedIntoAHeldModifier) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string field_after;
    };
    const Case cases[] = {
        {"type", [&] { EXPECT_TRUE(io.insert_text("wq", InsertMode::Type)); }, "wq"},
        {"paste", [&] { EXPECT_TRUE(io.insert_text("dán khi giữ Ctrl", InsertMode::Paste)); },
         "dán khi giữ Ctrl"},
        {"capture",
         [&] {
             ASSERT_TRUE(field->select_all());
             EXPECT_EQ(io.capture_selection(), "chọn khi giữ Ctrl");
         },
         "chọn khi giữ Ctrl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(field->set(c.name == std::string("capture") ? "chọn khi giữ Ctrl" : ""));
        wait_out_suppression();
        ASSERT_TRUE(keyboard->key("Control_R", true));
        std::optional<Action> start;
        actions->recv_until(system_clock(), system_clock().now() + 10s, start);
        EXPECT_EQ(start, A::TalkStart);
        std::thread job(c.run);
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(keyboard->key("Control_R", false));
        job.join();
        EXPECT_EQ(field->wait_for(c.field_after, 5s), c.field_after);
        EXPECT_EQ(actions_up_to_marker(), (std::vector<Action>{A::TalkStop, A::Escape}));
    }
}

// The positive control: right after typing, a paste and a copy, the user's double tap of Left Ctrl
// (the key the program's own chords use) gives exactly one Translate.
TEST_F(InsertSystem, LeftCtrlDoubleTapAfterInsertionsTranslatesOnce) {
    ASSERT_TRUE(io.insert_text("Xin chào, tiếng Việt ✓\tHai\nBa", InsertMode::Type));
    ASSERT_TRUE(io.insert_text(" Dán", InsertMode::Paste));
    EXPECT_EQ(field->wait_for("Xin chào, tiếng Việt ✓\tHai\nBa Dán", 5s),
              "Xin chào, tiếng Việt ✓\tHai\nBa Dán");
    ASSERT_TRUE(field->select_all());
    EXPECT_EQ(io.capture_selection(), "Xin chào, tiếng Việt ✓\tHai\nBa Dán");

    wait_out_suppression();
    for (int tap = 0; tap < 2; ++tap) {
        ASSERT_TRUE(keyboard->key("Control_L", true));
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(keyboard->key("Control_L", false));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(actions_up_to_marker(), (std::vector<Action>{A::Translate, A::Escape}));
}

// ---------------------------------------------------------------------------------------------

// 100 code points of Vietnamese, precomposed, none of them a line break or a tab.
std::string vietnamese_100() {
    const std::string base = "Xin chào, tiếng Việt thật đẹp. Những người bạn cùng nhau hát ";
    std::string s;
    std::size_t points = 0;
    for (std::size_t i = 0; points < 100; i = (i + 1) % base.size()) {
        const unsigned char c = base[i];
        if ((c & 0xC0) != 0x80) {
            if (points == 100) break;
            ++points;
        }
        s.push_back(base[i]);
        // Copy the whole character before counting the next one.
        while (i + 1 < base.size() && (static_cast<unsigned char>(base[i + 1]) & 0xC0) == 0x80)
            s.push_back(base[++i]);
    }
    return s;
}

long long monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Run {
    double ms = -1;  // insert_text call to the last character in the field
    bool exact = false;
};

Run timed_insert(TextIo& io, const std::string& text, InsertMode mode) {
    Run run;
    if (!field->set("")) return run;
    field->await_chars(100);
    const long long t0 = monotonic_us();
    auto r = io.insert_text(text, mode);
    auto at = field->await_result(5s);
    if (!r || !at) return run;
    run.ms = static_cast<double>(*at - t0) / 1000.0;
    run.exact = field->get() == text;
    return run;
}

// libxdo's own text typing (xdo_enter_text_window) with a given per-key delay, for comparison.
class XdoEnterTextSender final : public KeySender {
  public:
    XdoEnterTextSender(xdo_t* xdo, std::chrono::microseconds delay) : xdo_(xdo), delay_(delay) {}
    ~XdoEnterTextSender() override { xdo_free(xdo_); }
    std::expected<void, std::string> key(SentKey, KeyAction) override {
        return std::unexpected(std::string("not used"));
    }
    std::expected<bool, std::string> modifiers_held() override { return false; }
    CopyChord copy_chord() override { return CopyChord::CtrlC; }
    std::expected<void, std::string> type_text(std::string_view text) override {
        std::string s(text);
        if (xdo_enter_text_window(xdo_, CURRENTWINDOW, s.c_str(),
                                  static_cast<useconds_t>(delay_.count())) != 0)
            return std::unexpected(std::string("xdo failed"));
        return {};
    }

  private:
    xdo_t* xdo_;
    std::chrono::microseconds delay_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int run_bench() {
    const std::string text = vietnamese_100();
    Runtime runtime(2);
    // KIVO_BENCH_QUICK: one run each, only to check that the benchmark works.
    const int runs = std::getenv("KIVO_BENCH_QUICK") ? 1 : 5;
    // A time only from runs that got the text into the field: none there, no time (the wrong
    // runs say so). For our own insertion that is a failure of the benchmark; a peer may fail.
    bool ours_failed = false;
    auto measure = [&](TextIo& io, InsertMode mode, const std::string& name, bool peer) {
        std::vector<double> times;
        int wrong = 0;
        for (int i = 0; i < runs; ++i) {
            Run r = timed_insert(io, text, mode);
            if (r.ms >= 0) times.push_back(r.ms);
            if (!r.exact) ++wrong;
        }
        if (!times.empty()) std::printf("%s: %.0f ms\n", name.c_str(), median(times));
        if (times.empty() && !peer) ours_failed = true;
        std::printf("%s.wrong_runs: %d runs\n", name.c_str(), wrong);
        std::fflush(stdout);
    };
    {
        TextIo io(system_clock(), runtime, gtk_factory(), xdo_factory());
        measure(io, InsertMode::Type, "insert.type_100", false);
        measure(io, InsertMode::Paste, "insert.paste_100", false);
    }
    // The peer: libxdo's own text typing, which remaps one spare keycode per character and
    // needs a per-key delay for the client to follow; its default is 12 ms. It reads the text
    // through the C library's multibyte functions, hence the UTF-8 locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    for (auto delay : {1000us, 2000us, 4000us, 12000us}) {
        KeySenderFactory peer =
            [delay]() -> std::expected<std::unique_ptr<KeySender>, std::string> {
            xdo_t* xdo = xdo_new(nullptr);
            if (!xdo) return std::unexpected(std::string("no display"));
            return std::make_unique<XdoEnterTextSender>(xdo, delay);
        };
        TextIo io(system_clock(), runtime, gtk_factory(), peer);
        measure(io, InsertMode::Type,
                "insert.type_100.peer_xdo_" + std::to_string(delay.count() / 1000) + "ms", true);
    }
    return ours_failed ? 1 : 0;
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
    bool bench = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--bench") bench = true;
    testing::InitGoogleTest(&argc, argv);

    // A private home: GTK writes caches and settings there.
    char home_template[] = "/tmp/kivo-insert-XXXXXX";
    const char* home = mkdtemp(home_template);
    if (!home) return 1;
    setenv("HOME", home, 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    int rc = 1;
    {
        kivo::test::XvfbDisplay xvfb({}, "1280x800x24");
        if (xvfb.name().empty()) {
            std::fprintf(stderr, "could not start Xvfb: %s\n", xvfb.error().c_str());
            return 1;
        }
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        gtk_init(nullptr, nullptr);
        kivo::platform::GtkShell ui_shell(kivo::platform::GtkShell::default_config({}, {}));
        kivo::shell = &ui_shell;
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        kivo::systest::TextField text_field((self.parent_path() / "kivo_text_field").string());
        kivo::field = &text_field;
        kivo::owner_program = (self.parent_path() / "kivo_clipboard_owner").string();

        // The program's keyboard listener, on this process's display, with a keyboard of its own
        // for the user's keys. Dropped before the server goes away.
        auto [action_tx, action_rx] = kivo::make_channel<kivo::Action>();
        kivo::systest::XTestKeyboard keyboard;
        std::optional<kivo::KeyboardListener> listener;
        if (!bench) {
            listener.emplace(kivo::start_keyboard_listener(std::move(action_tx)));
            if (!listener->wait_started() || !keyboard.ok()) {
                std::fprintf(stderr, "could not start the keyboard listener or XTest\n");
                return 1;
            }
            kivo::actions = &action_rx;
            kivo::keyboard = &keyboard;
        }

        std::thread tests([&] {
            rc = bench ? kivo::run_bench() : RUN_ALL_TESTS();
            g_idle_add(
                +[](gpointer) -> gboolean {
                    gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        });
        gtk_main();
        tests.join();
    }
    std::filesystem::remove_all(home);
    return rc;
}
