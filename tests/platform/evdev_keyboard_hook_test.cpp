// The evdev listener: raw input_event records, written into FIFOs that stand for keyboard devices,
// go through the real hook, listener thread and gesture recogniser.
#include "platform/linux/evdev_keyboard_hook.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hotkeys/keyboard_listener.hpp"
#include "hotkeys/suppress.hpp"
#include "platform/linux/evdev_decoder.hpp"
#include "support/manual_clock.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

input_event record(unsigned short type, unsigned short code, int value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return ev;
}
input_event key(unsigned short code, int value) {
    return record(EV_KEY, code, value);
}
input_event syn(unsigned short code = SYN_REPORT) {
    return record(EV_SYN, code, 0);
}

std::vector<InputEvent> decode(EvdevDecoder& decoder, const std::vector<input_event>& records) {
    std::vector<InputEvent> out;
    for (const auto& r : records) decoder.feed(r, out);
    return out;
}

constexpr InputEvent press(Key k) {
    return {InputKind::Press, k};
}
constexpr InputEvent release(Key k) {
    return {InputKind::Release, k};
}
constexpr InputEvent mouse{InputKind::Mouse, Key::Other};

TEST(EvdevDecoder, KeyCodesBecomeGestureKeysWithRepeatsAsPresses) {
    EvdevDecoder decoder({});
    const std::vector<input_event> records = {record(EV_MSC, MSC_SCAN, 0x1d),
                                              key(KEY_LEFTCTRL, 1),
                                              syn(),
                                              key(KEY_LEFTCTRL, 0),
                                              syn(),
                                              key(KEY_RIGHTCTRL, 1),
                                              key(KEY_RIGHTCTRL, 2),
                                              key(KEY_RIGHTCTRL, 2),
                                              key(KEY_RIGHTCTRL, 0),
                                              key(KEY_LEFTSHIFT, 1),
                                              key(KEY_RIGHTSHIFT, 1),
                                              key(KEY_RIGHTALT, 1),
                                              key(KEY_ESC, 1),
                                              key(KEY_ESC, 2),
                                              key(BTN_LEFT, 1),
                                              key(BTN_LEFT, 0),
                                              record(EV_LED, LED_CAPSL, 1)};
    EXPECT_EQ(decode(decoder, records),
              (std::vector<InputEvent>{press(Key::LeftCtrl), release(Key::LeftCtrl),
                                       press(Key::RightCtrl), press(Key::RightCtrl),
                                       press(Key::RightCtrl), release(Key::RightCtrl),
                                       press(Key::Other), press(Key::RightShift), press(Key::Other),
                                       press(Key::Escape), press(Key::Escape), mouse, mouse}));
}

TEST(EvdevDecoder, DroppedRecordsAreSkippedAndTheHeldKeysResynced) {
    struct Case {
        const char* name;
        std::optional<EvdevKeys> held_after;  // what the device says once the gap ends
        std::vector<InputEvent> expected;
    };
    EvdevKeys lctrl_and_esc;
    lctrl_and_esc.set(KEY_LEFTCTRL).set(KEY_ESC);
    EvdevKeys rctrl_and_lctrl;
    rctrl_and_lctrl.set(KEY_RIGHTCTRL).set(KEY_LEFTCTRL);
    const Case cases[] = {
        // Right Ctrl and Right Shift were let go and Left Ctrl and Esc pressed during the gap:
        // releases come before presses, each in key code order.
        {"changed",
         lctrl_and_esc,
         {release(Key::RightShift), release(Key::RightCtrl), press(Key::Escape),
          press(Key::LeftCtrl)}},
        {"partly", rctrl_and_lctrl, {release(Key::RightShift), press(Key::LeftCtrl)}},
        // A device that cannot say: nothing stays held.
        {"unknown", std::nullopt, {release(Key::RightShift), release(Key::RightCtrl)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EvdevDecoder decoder([&] { return c.held_after; });
        decode(decoder, {key(KEY_RIGHTCTRL, 1), key(KEY_RIGHTSHIFT, 1), syn()});
        // Everything from SYN_DROPPED to the next report is stale, whatever it says.
        EXPECT_EQ(decode(decoder, {syn(SYN_DROPPED), key(KEY_ESC, 1), key(KEY_RIGHTCTRL, 0),
                                   key(KEY_A, 1), syn()}),
                  c.expected);
        // Afterwards records count again, against the resynced state.
        EXPECT_EQ(decode(decoder, {key(KEY_A, 1)}), std::vector<InputEvent>{press(Key::Other)});
    }
}

TEST(EvdevDecoder, ALostDeviceReleasesWhatItHeld) {
    EvdevDecoder decoder({});
    decode(decoder, {key(KEY_RIGHTCTRL, 1), key(KEY_A, 1), key(KEY_A, 0), key(KEY_ESC, 1)});
    std::vector<InputEvent> out;
    decoder.lost(out);
    EXPECT_EQ(out, (std::vector<InputEvent>{release(Key::Escape), release(Key::RightCtrl)}));
}

// A temporary folder standing for /dev/input, with FIFOs as keyboards.
class InputFolder {
  public:
    InputFolder() {
        char tmpl[] = "/tmp/kivo-evdev-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~InputFolder() {
        for (auto& [name, fd] : writers_) ::close(fd);
        fs::remove_all(path_);
    }
    const std::string& path() const { return path_; }

    // A keyboard whose records the test writes. Opened read-write so that the listener never
    // sees the writer go before the test closes it.
    void plug(const std::string& name) {
        const std::string p = path_ + "/" + name;
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        writers_[name] = fd;
    }
    void write(const std::string& name, const std::vector<input_event>& records) {
        const auto n =
            ::write(writers_.at(name), records.data(), records.size() * sizeof(input_event));
        ASSERT_EQ(n, static_cast<ssize_t>(records.size() * sizeof(input_event)));
    }
    void unplug(const std::string& name) {
        fs::remove(path_ + "/" + name);
        ::close(writers_.at(name));
        writers_.erase(name);
    }

  private:
    std::string path_;
    std::map<std::string, int> writers_;
};

std::optional<Action> next_action(Receiver<Action>& rx) {
    std::optional<Action> out;
    rx.recv_until(system_clock(), system_clock().now() + std::chrono::seconds(3), out);
    return out;
}

// Nothing more arrives within a moment (the listener has had time to act on what was written).
bool quiet(Receiver<Action>& rx) {
    std::optional<Action> out;
    return rx.recv_until(system_clock(), system_clock().now() + std::chrono::milliseconds(150),
                         out) == RecvStatus::Timeout;
}

TEST(EvdevKeyboardHook, ReadsKeyboardsPresentAtStartAndPluggedLaterUntilTheyGo) {
    ASSERT_EQ(suppress_until().load(), 0u);
    InputFolder folder;
    folder.plug("event0");
    // Not keyboards: a plain file named like a device, and a FIFO not named like one.
    {
        const input_event esc = key(KEY_ESC, 1);
        std::ofstream(folder.path() + "/event9", std::ios::binary)
            .write(reinterpret_cast<const char*>(&esc), sizeof esc);
        ASSERT_EQ(::mkfifo((folder.path() + "/mouse0").c_str(), 0600), 0);
    }
    // Time stands still for the recogniser: every press is a short tap, however slow the machine.
    test::ManualClock clock;
    auto [tx, rx] = make_channel<Action>();
    auto listener =
        start_keyboard_listener(make_evdev_keyboard_hook(folder.path()), std::move(tx), clock);
    ASSERT_TRUE(listener.wait_started().has_value());

    // A held Right Ctrl with its auto-repeats starts one dictation.
    folder.write("event0", {key(KEY_RIGHTCTRL, 1), syn(), key(KEY_RIGHTCTRL, 2), syn(),
                            key(KEY_RIGHTCTRL, 2), syn()});
    EXPECT_EQ(next_action(rx), Action::TalkStart);
    EXPECT_TRUE(quiet(rx));

    // The keyboard goes away with Right Ctrl down: the key counts as released (a short tap, so
    // the dictation turns hands-free), and the next press on a keyboard plugged in later ends it
    // instead of passing for an auto-repeat.
    folder.unplug("event0");
    folder.plug("event1");
    folder.write("event1", {key(KEY_RIGHTCTRL, 1), syn(), key(KEY_RIGHTCTRL, 0), syn()});
    EXPECT_EQ(next_action(rx), Action::TalkStop);

    // Two quick Left Ctrl taps on the new keyboard; Esc still works.
    folder.write("event1",
                 {key(KEY_LEFTCTRL, 1), syn(), key(KEY_LEFTCTRL, 0), syn(), key(KEY_LEFTCTRL, 1),
                  syn(), key(KEY_LEFTCTRL, 0), syn(), key(KEY_ESC, 1), syn()});
    EXPECT_EQ(next_action(rx), Action::Translate);
    EXPECT_EQ(next_action(rx), Action::Escape);
    EXPECT_TRUE(quiet(rx));
    listener.stop();
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(EvdevKeyboardHook, ASkippedStretchIsResyncedFromTheDevice) {
    InputFolder folder;
    folder.plug("event3");
    std::mutex m;
    std::optional<EvdevKeys> held;  // what the "device" says after the gap
    test::ManualClock clock;
    auto [tx, rx] = make_channel<Action>();
    auto listener = start_keyboard_listener(make_evdev_keyboard_hook(folder.path(),
                                                                     [&](int) {
                                                                         std::lock_guard lock(m);
                                                                         return held;
                                                                     }),
                                            std::move(tx), clock);
    ASSERT_TRUE(listener.wait_started().has_value());

    folder.write("event3", {key(KEY_RIGHTCTRL, 1), syn()});
    EXPECT_EQ(next_action(rx), Action::TalkStart);
    {
        std::lock_guard lock(m);
        held = EvdevKeys{};  // Right Ctrl was let go during the gap
    }
    // The stale Esc in the gap must not cancel; the resync releases Right Ctrl (a tap: hands-free),
    // so the next press finishes the dictation.
    folder.write("event3",
                 {syn(SYN_DROPPED), key(KEY_ESC, 1), syn(), key(KEY_RIGHTCTRL, 1), syn()});
    EXPECT_EQ(next_action(rx), Action::TalkStop);
    EXPECT_TRUE(quiet(rx));
}

TEST(EvdevKeyboardHook, TellsWhetherAnyKeyboardHoldsAModifier) {
    InputFolder folder;
    folder.plug("event0");
    folder.plug("event1");
    auto modifiers = std::make_shared<HeldModifiers>();
    test::ManualClock clock;
    auto [tx, rx] = make_channel<Action>();
    auto listener = start_keyboard_listener(make_evdev_keyboard_hook(folder.path(), {}, modifiers),
                                            std::move(tx), clock);
    ASSERT_TRUE(listener.wait_started().has_value());
    const auto soon = [&](bool wanted) {
        for (int i = 0; i < 300 && modifiers->any() != wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return modifiers->any() == wanted;
    };

    // Letters are not modifiers; AltGr on one keyboard is, until it comes up.
    folder.write("event0", {key(KEY_A, 1), syn()});
    EXPECT_TRUE(quiet(rx));
    EXPECT_FALSE(modifiers->any());
    folder.write("event0", {key(KEY_RIGHTALT, 1), syn()});
    EXPECT_TRUE(soon(true));
    // Left Super held on the other keyboard while AltGr comes up: still held.
    folder.write("event1", {key(KEY_LEFTMETA, 1), syn()});
    folder.write("event0", {key(KEY_RIGHTALT, 0), syn()});
    EXPECT_TRUE(quiet(rx));
    EXPECT_TRUE(modifiers->any());
    // The keyboard unplugged with Super down holds nothing any more.
    folder.unplug("event1");
    EXPECT_TRUE(soon(false));
    // A Right Ctrl held for a dictation counts too.
    folder.write("event0", {key(KEY_RIGHTCTRL, 1), syn()});
    EXPECT_EQ(next_action(rx), Action::TalkStart);
    EXPECT_TRUE(modifiers->any());
    listener.stop();
}

TEST(EvdevKeyboardHook, AFolderThatCannotBeWatchedIsAnInstallError) {
    auto hook = make_evdev_keyboard_hook("/nonexistent/input");
    auto r = hook->install();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("cannot watch /nonexistent/input"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kivo::platform
