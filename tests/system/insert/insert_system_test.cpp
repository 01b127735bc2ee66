// Typing, pasting, selection capture and clipboard writes against a real GTK text field in another
// process, under a private Xvfb: the libxdo sender and the GTK clipboard with the real TextIo.
// This process runs the GTK main loop on its main thread (it owns our clipboard content) and the
// tests on a second thread, as the program's blocking workers do.
//
// With --bench it prints the insertion timings instead of running the tests (bench/insert.sh).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/clock.hpp"
#include "lib/runtime.hpp"
#include "lib/text_io.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/xdo_key_sender.hpp"
#include "x_session.hpp"

extern "C" {
#include <xdo.h>
}

namespace kivo {
namespace {

using namespace std::chrono_literals;
using systest::TextField;
using systest::xclip_clipboard;

TextField* field;  // set by main

KeySenderFactory xdo_factory() {
    return [] { return platform::make_xdo_key_sender(); };
}

ClipboardFactory gtk_factory() {
    return [] { return platform::make_gtk_clipboard(); };
}

// Leaves the CLIPBOARD selection with no owner, outside any TextIo.
void empty_clipboard() {
    auto cb = platform::make_gtk_clipboard();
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
            auto cb = platform::make_gtk_clipboard();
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
    std::expected<void, std::string> key(Key, KeyAction) override {
        return std::unexpected(std::string("not used"));
    }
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
    const int runs = 5;
    auto measure = [&](TextIo& io, InsertMode mode, const std::string& name) {
        std::vector<double> times;
        int wrong = 0;
        for (int i = 0; i < runs; ++i) {
            Run r = timed_insert(io, text, mode);
            if (r.ms >= 0) times.push_back(r.ms);
            if (!r.exact) ++wrong;
        }
        std::printf("%s: %.0f ms\n", name.c_str(), median(times));
        std::printf("%s.wrong_runs: %d runs\n", name.c_str(), wrong);
        std::fflush(stdout);
    };
    {
        TextIo io(system_clock(), runtime, gtk_factory(), xdo_factory());
        measure(io, InsertMode::Type, "insert.type_100");
        measure(io, InsertMode::Paste, "insert.paste_100");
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
                "insert.type_100.peer_xdo_" + std::to_string(delay.count() / 1000) + "ms");
    }
    return 0;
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
        kivo::systest::Xvfb xvfb;
        if (!xvfb.ok()) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
        gtk_init(nullptr, nullptr);
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        kivo::systest::TextField text_field((self.parent_path() / "kivo_text_field").string());
        kivo::field = &text_field;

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
