// Typing and chords through the compositor's virtual keyboard, and the clipboard through its data
// control, on a headless sway, with a GTK text field running as a native Wayland client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../insert/x_session.hpp"
#include "insertion/text_io.hpp"
#include "kit/utf8.hpp"
#include "platform/linux/wayland_clipboard.hpp"
#include "platform/linux/wayland_connection.hpp"
#include "platform/linux/wayland_key_sender.hpp"
#include "sway_session.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Reads the running binary's path through /proc, so helpers are found relative to the build tree
// and not the working directory.
std::filesystem::path test_binary_dir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// One sway, one user keyboard and one text field are shared by every test in the suite;
// SetUpTestSuite creates them, and SetUp only checks them and empties the field.
class WaylandDesktop : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sway_ = new systest::SwaySession();
        // On failure the keyboard and the field stay null; SetUp's first assertion stops each test
        // before either is touched.
        if (!sway_->ok()) return;
        // Everything from here on (the text field, our own ports) talks to this compositor.
        ::setenv("WAYLAND_DISPLAY", sway_->socket().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", sway_->runtime_dir().c_str(), 1);
        ::setenv("GDK_BACKEND", "wayland", 1);
        ::unsetenv("DISPLAY");
        // The user's keyboard: without one in the seat no window gets the keyboard focus.
        if (auto k = platform::make_wayland_key_sender()) {
            // The sender is kept for the whole suite so the seat keeps a keyboard; the Control
            // release sends a key event without pressing anything, and its result is ignored.
            user_keyboard_ = k->release();
            (void)user_keyboard_->key(SentKey::control(), KeyAction::Release);
        }
        // The helper is looked up as insert/kivo_text_field under the parent of this binary's
        // folder.
        field_ = new systest::TextField(
            (test_binary_dir().parent_path() / "insert" / "kivo_text_field").string());
    }
    // Deleted in reverse order of creation: the field and the keyboard are clients of sway, which
    // goes last.
    static void TearDownTestSuite() {
        delete field_;
        field_ = nullptr;
        delete user_keyboard_;
        user_keyboard_ = nullptr;
        delete sway_;
        sway_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sway_->ok()) << sway_->error();
        ASSERT_TRUE(field_->ready()) << "the text field did not get the focus";
        ASSERT_TRUE(field_->set(""));
    }

    // A fresh sender on each call; a failure is recorded as a non-fatal expectation and returned
    // as null, so callers assert on the pointer.
    static std::unique_ptr<KeySender> sender() {
        auto s = platform::make_wayland_key_sender();
        EXPECT_TRUE(s.has_value()) << s.error();
        return s ? std::move(*s) : nullptr;
    }

    static systest::SwaySession* sway_;
    static systest::TextField* field_;
    static KeySender* user_keyboard_;
};
KeySender* WaylandDesktop::user_keyboard_ = nullptr;
systest::SwaySession* WaylandDesktop::sway_ = nullptr;
systest::TextField* WaylandDesktop::field_ = nullptr;

// The key sender and the clipboard rely on the virtual keyboard and data control offers that
// probe_wayland reports.
TEST_F(WaylandDesktop, TheCompositorOffersWhatThePortsUse) {
    auto offer = platform::probe_wayland();
    ASSERT_TRUE(offer.has_value());
    EXPECT_TRUE(offer->virtual_keyboard);
    EXPECT_TRUE(offer->data_control);
}

TEST_F(WaylandDesktop, TextsArriveExactly) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::string many;  // more different characters than one keymap holds
    // 300 consecutive code points starting at U+4E00, so type_text has to keep working past what
    // one keymap holds.
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) append_utf8(many, c);
    // Expected equals the input except in the line-break row, where \r\n arrives in the field as
    // \n.
    const Case cases[] = {
        {"ascii", "Hello, World! 123 ~`{}|", "Hello, World! 123 ~`{}|"},
        {"vietnamese", "Tiếng Việt: Đường phố Hà Nội, ỞỠỢ ừ.",
         "Tiếng Việt: Đường phố Hà Nội, ỞỠỢ ừ."},
        {"combining marks", "Vie\u0323\u0302t nam", "Vie\u0323\u0302t nam"},
        {"emoji", "ok 👍🏽 🇻🇳 ✨", "ok 👍🏽 🇻🇳 ✨"},
        {"line breaks", "one\ntwo\r\nthree\tfour", "one\ntwo\nthree\tfour"},
        {"capitals", "ÀÉÎ ĐƯƠ ΣΩ ЖЯ ABC", "ÀÉÎ ĐƯƠ ΣΩ ЖЯ ABC"},
        {"many distinct characters", many, many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(field_->set(""));
        auto s = sender();
        ASSERT_TRUE(s);
        auto r = s->type_text(c.text);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Each case uses its own sender and drops it before the wait, so the text must arrive even
        // after the sender is gone.
        s.reset();
        // The text from wait_for is compared, so on a timeout the failure shows what did arrive.
        EXPECT_EQ(field_->wait_for(c.expected, 10s), c.expected);
    }
}

TEST_F(WaylandDesktop, ChordsHoldControl) {
    auto s = sender();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->type_text("abc").has_value());
    ASSERT_EQ(field_->wait_for("abc", 5s), "abc");
    // Ctrl+A selects everything, so the next letter replaces it.
    ASSERT_TRUE(s->key(SentKey::control(), KeyAction::Press).has_value());
    // Click presses and releases a while Control is held, so the field sees Ctrl+A.
    ASSERT_TRUE(s->key(SentKey::letter(U'a'), KeyAction::Click).has_value());
    ASSERT_TRUE(s->key(SentKey::control(), KeyAction::Release).has_value());
    // x replaces the selected abc, leaving just x.
    ASSERT_TRUE(s->key(SentKey::letter(U'x'), KeyAction::Click).has_value());
    EXPECT_EQ(field_->wait_for("x", 5s), "x");
    // A sender dropped while Control is down lets it go: the next typing is plain text.
    ASSERT_TRUE(s->key(SentKey::control(), KeyAction::Press).has_value());
    // The sender is destroyed with Control still down; the new sender's y must then appear as
    // text, making xy, and not act as Ctrl+Y.
    s.reset();
    auto t = sender();
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->type_text("y").has_value());
    EXPECT_EQ(field_->wait_for("xy", 5s), "xy");
}

TEST_F(WaylandDesktop, BadTextIsRefused) {
    auto s = sender();
    ASSERT_TRUE(s);
    // The explicit length 3 keeps the embedded NUL in the string; both that and bytes that are not
    // UTF-8 must come back as an error value.
    EXPECT_FALSE(s->type_text(std::string("a\0b", 3)).has_value());
    EXPECT_FALSE(s->type_text("\xff\xfe").has_value());
}

}  // namespace

// Failures name each form and its size rather than raw bytes.
void PrintTo(const ClipboardSnapshot& snap, std::ostream* os) {
    *os << "{";
    // gtest uses this PrintTo for ClipboardSnapshot; it lives in namespace kivo, outside the
    // anonymous one, so argument-dependent lookup finds it.
    for (const auto& item : snap.items)
        *os << " " << item.target << " as " << item.type << ": " << item.bytes.size() << " bytes;";
    // text is optional and printed only when set.
    if (snap.text) *os << " text only: \"" << *snap.text << "\"";
    *os << " }";
}

namespace {

// Each call makes a separate data-control client, so two calls stand for two programs.
std::unique_ptr<Clipboard> clipboard() {
    auto c = platform::make_data_control_clipboard();
    EXPECT_TRUE(c.has_value()) << c.error();
    return c ? std::move(*c) : nullptr;
}

// What the user had copied: an image with a text form beside it, byte for byte.
ClipboardSnapshot users_image() {
    ClipboardSnapshot snap;
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0xd};
    // i * 7 is truncated to a byte, e.g. i = 40 gives 280 - 256 = 24, so the data is not one
    // repeated value.
    for (int i = 0; i < 70000; ++i) png.push_back(static_cast<std::uint8_t>(i * 7));  // > one pipe
    snap.items.push_back({"image/png", "image/png", 8, png});
    const std::string name = "ảnh chụp.png";
    // The text form is a UTF-8 file name, compared byte for byte like the image.
    snap.items.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8,
                          std::vector<std::uint8_t>(name.begin(), name.end())});
    return snap;
}

// Neither client has a window; each stands for a separate program.
TEST_F(WaylandDesktop, TheClipboardIsReadAndSetByProgramsWithoutAWindow) {
    auto ours = clipboard();
    auto other = clipboard();  // another program
    ASSERT_TRUE(ours && other);
    ASSERT_TRUE(ours->set_text("xin chào 👋").has_value());
    EXPECT_EQ(other->get_text(), "xin chào 👋");
    EXPECT_EQ(ours->get_text(), "xin chào 👋");  // what we offer ourselves

    // restore offers a whole snapshot, both forms, from the other client; ours must then read back
    // exactly those items, and the text form as its text.
    ASSERT_TRUE(other->restore(users_image()).has_value());
    auto seen = ours->snapshot();
    ASSERT_TRUE(seen.has_value()) << seen.error();
    EXPECT_EQ(*seen, users_image());
    EXPECT_EQ(ours->get_text(), "ảnh chụp.png");

    // After clear, no text and no item are offered, yet snapshot still succeeds with an empty
    // result.
    ASSERT_TRUE(ours->clear().has_value());
    EXPECT_FALSE(other->get_text().has_value());
    auto empty = other->snapshot();
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// TextIo is given factories rather than ready objects, so it creates its clipboard and key sender
// itself.
TEST_F(WaylandDesktop, PasteAndCaptureKeepTheUsersClipboardWhole) {
    Runtime runtime;
    TextIo io(
        system_clock(), runtime, [] { return platform::make_data_control_clipboard(); },
        [] { return platform::make_wayland_key_sender(); });
    // user keeps offering the image for the whole test; reader checks that the snapshot is
    // unchanged after both paste and capture.
    auto user = clipboard();  // the program the user copied from, still running
    auto reader = clipboard();
    ASSERT_TRUE(user && reader);
    ASSERT_TRUE(user->restore(users_image()).has_value());

    const std::string text = "Chào bạn, đây là chữ dán vào 👍\nDòng hai";
    // Paste mode must insert the text and still leave the user's snapshot as it was.
    auto pasted = io.insert_text(text, InsertMode::Paste);
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    EXPECT_EQ(field_->wait_for(text, 5s), text);
    auto after_paste = reader->snapshot();
    ASSERT_TRUE(after_paste.has_value());
    EXPECT_EQ(*after_paste, users_image());

    ASSERT_TRUE(field_->set("chọn tôi đi"));
    ASSERT_TRUE(field_->select_all());
    // capture_selection must return the selected text, and afterwards the user's image must again
    // be whole.
    EXPECT_EQ(io.capture_selection(), "chọn tôi đi");
    auto after_capture = reader->snapshot();
    ASSERT_TRUE(after_capture.has_value());
    EXPECT_EQ(*after_capture, users_image());
}

}  // namespace
}  // namespace kivo
