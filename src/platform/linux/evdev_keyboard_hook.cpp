/*
 * Implements the keyboard listener over a folder of evdev nodes. install opens an inotify watch on
 * the folder, then opens each existing "event" node that passes is_gesture_keyboard. run polls the
 * stop eventfd, the watch and every open device in one loop, decodes each ready device through its
 * EvdevDecoder and hands the events to the callback. Folder changes open or drop nodes by name,
 * and dropping releases held keys first. run returns at once unless install made the watch, and
 * stop, from another thread, ends it through the eventfd.
 */
#include "platform/linux/evdev_keyboard_hook.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "kit/debug_log.hpp"

namespace kivo::platform {
namespace {

// Owns one descriptor and closes it on destruction or reset; it can be moved but not copied, and
// the moved-from side holds -1.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Self-move is checked so the descriptor is not closed and then kept.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Bit arrays laid out as EVIOCGBIT and EVIOCGKEY fill them: Bits rounded up to whole unsigned
// longs, bit n in word n / LONG_BITS. With 64-bit longs, 100 bits take 2 words and bit 70 is bit 6
// of word 1.
constexpr std::size_t LONG_BITS = sizeof(unsigned long) * CHAR_BIT;
template <std::size_t Bits>
using BitArray = std::array<unsigned long, (Bits + LONG_BITS - 1) / LONG_BITS>;

template <std::size_t Bits>
bool test_bit(const BitArray<Bits>& bits, unsigned bit) {
    return (bits[bit / LONG_BITS] >> (bit % LONG_BITS)) & 1UL;
}

// The default probe: copies the kernel's current key state of the device into EvdevKeys; a failed
// ioctl gives nothing.
std::optional<EvdevKeys> kernel_held_keys(int fd) {
    BitArray<KEY_CNT> bits{};
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits.data()) < 0) return std::nullopt;
    EvdevKeys keys;
    for (unsigned code = 0; code < KEY_CNT; ++code) keys.set(code, test_bit<KEY_CNT>(bits, code));
    return keys;
}

bool is_event_node(const std::string& name) {
    return name.starts_with("event");
}

// One open keyboard: its descriptor, its decoder and any bytes of an incomplete record left by the
// last read.
struct Device {
    Fd fd;
    EvdevDecoder decoder;
    std::string partial;  // a record split across reads (a FIFO may do that)
};

class EvdevKeyboardHook final : public KeyboardHook {
  public:
    // Without a probe, the device's kernel key state is asked. If eventfd fails, stop_fd_ holds -1
    // and install reports it.
    EvdevKeyboardHook(std::string folder, HeldKeysProbe held_keys,
                      std::shared_ptr<HeldModifiers> modifiers)
        : folder_(std::move(folder)),
          held_keys_(held_keys ? std::move(held_keys) : HeldKeysProbe(kernel_held_keys)),
          modifiers_(std::move(modifiers)),
          stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    std::expected<void, std::string> install() override {
        if (stop_fd_.get() < 0)
            return std::unexpected(std::string("cannot create a wake-up descriptor"));
        watch_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (watch_.get() < 0)
            return std::unexpected("cannot watch " + folder_ + ": " + std::strerror(errno));
        // Watched before the first look, so a device that appears in between is not missed.
        if (::inotify_add_watch(watch_.get(), folder_.c_str(),
                                IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) <
            0)
            return std::unexpected("cannot watch " + folder_ + ": " + std::strerror(errno));
        std::error_code ec;
        // A node that cannot be opened yet is skipped here; a later IN_ATTRIB on it, as udev sets
        // its permissions, tries it again.
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
            const std::string name = entry.path().filename();
            if (is_event_node(name)) try_open(name);
        }
        // Checked after the loop: when the folder cannot be opened the iterator is an empty range,
        // so nothing was opened.
        if (ec) return std::unexpected("cannot read " + folder_ + ": " + ec.message());
        debug_log("evdev listener: " + std::to_string(devices_.size()) + " keyboard(s) in " +
                  folder_);
        return {};
    }

    void run(const std::function<void(const InputEvent&)>& on_event) override {
        if (watch_.get() < 0) return;
        std::vector<pollfd> fds;
        std::vector<std::string> names;
        std::vector<InputEvent> out;
        for (;;) {
            // Rebuilt each turn because devices_ changes as nodes come and go; slot 0 is stop,
            // slot 1 the watch, and slot i from 2 on is the device names[i - 2].
            fds.assign({{stop_fd_.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}});
            names.clear();
            for (const auto& [name, device] : devices_) {
                fds.push_back({device.fd.get(), POLLIN, 0});
                names.push_back(name);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the stop descriptor ends run before input still pending on the devices
            // is read.
            if (fds[0].revents != 0) return;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                out.clear();
                // The device is looked up by name rather than held by iterator, because
                // read_device may erase it.
                read_device(names[i - 2], fds[i].revents, out);
                for (const auto& ev : out) on_event(ev);
            }
            // Folder changes are handled after all device reads, so devices added or dropped by
            // them cannot shift the indexes of this turn.
            if (fds[1].revents != 0) {
                out.clear();
                read_folder_changes(out);
                for (const auto& ev : out) on_event(ev);
            }
        }
    }

    // Wakes run's poll from another thread; the eventfd only has to become non-zero. Does nothing
    // if the eventfd could not be made.
    void stop() override {
        if (stop_fd_.get() < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_fd_.get(), &one, sizeof one);
    }

  private:
    void try_open(const std::string& name) {
        // A node already open is not opened again, as IN_CREATE and IN_ATTRIB may both name it.
        if (devices_.contains(name)) return;
        const std::string path = folder_ + "/" + name;
        // Never grabbed: reading alone leaves every key to the desktop.
        Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) return;  // not (yet) readable: udev may still be setting its group
        if (!is_gesture_keyboard(fd.get())) return;
        const int raw = fd.get();
        // The probe keeps the raw descriptor, which stays open as long as the Device that holds
        // both the Fd and this decoder.
        Device device{std::move(fd), EvdevDecoder([this, raw] { return held_keys_(raw); }), {}};
        devices_.emplace(name, std::move(device));
        debug_log("evdev listener: reading " + path);
    }

    // Releases the keys the device still held into `out` before erasing it, so none stays pressed,
    // and clears its entry in the shared modifier state.
    void drop(const std::string& name, std::vector<InputEvent>& out) {
        auto it = devices_.find(name);
        if (it == devices_.end()) return;
        it->second.decoder.lost(out);
        devices_.erase(it);
        if (modifiers_) modifiers_->set(name, false);
        debug_log("evdev listener: " + folder_ + "/" + name + " is gone");
    }

    void read_device(const std::string& name, short revents, std::vector<InputEvent>& out) {
        auto it = devices_.find(name);
        if (it == devices_.end()) return;
        Device& device = it->second;
        // Up to 64 records per read, repeated until the descriptor would block.
        std::array<char, 64 * sizeof(input_event)> buffer;
        for (;;) {
            const ssize_t n = ::read(device.fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                device.partial.append(buffer.data(), static_cast<std::size_t>(n));
                std::size_t used = 0;
                // Only whole records are decoded and the rest is kept; if a record is 24 bytes, a
                // 50-byte read decodes two and keeps 2 bytes.
                for (; device.partial.size() - used >= sizeof(input_event);
                     used += sizeof(input_event)) {
                    input_event ev;
                    // Copied out because the string's bytes need not be aligned for input_event.
                    std::memcpy(&ev, device.partial.data() + used, sizeof ev);
                    device.decoder.feed(ev, out);
                }
                device.partial.erase(0, used);
                // Modifier state is published once per read, after the batch is decoded.
                if (modifiers_) modifiers_->set(name, device.decoder.holds_modifier());
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Nothing left to read: the device stays unless poll also reported a hangup or an
            // error, in which case it is dropped.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (revents & (POLLHUP | POLLERR)) break;
                return;
            }
            break;  // end of stream, or the device was unplugged (ENODEV)
        }
        drop(name, out);
    }

    void read_folder_changes(std::vector<InputEvent>& out) {
        // Aligned for inotify_event because records are read in place through a cast.
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t n = ::read(watch_.get(), buffer.data(), buffer.size());
            // Reads until the non-blocking watch is empty; zero or an error ends the loop.
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // Each record is the fixed header plus len bytes of NUL-padded name, so the next
                // one starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                // A record with no name gives an empty string, which is_event_node rejects.
                const std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
                if (!is_event_node(name)) continue;
                // Deleting or moving away a node drops it; creating, changing attributes or moving
                // in tries to open it.
                if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                    drop(name, out);
                else
                    try_open(name);
            }
        }
    }

    std::string folder_;
    HeldKeysProbe held_keys_;
    std::shared_ptr<HeldModifiers> modifiers_;
    Fd stop_fd_;
    Fd watch_;
    std::map<std::string, Device> devices_;
};

}  // namespace

std::string input_device_folder() {
    const char* dir = std::getenv("KIVO_INPUT_DIR");
    // An empty KIVO_INPUT_DIR counts as unset.
    return dir && *dir ? std::string(dir) : std::string("/dev/input");
}

bool is_gesture_keyboard(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISFIFO(st.st_mode)) return true;  // a recorded stream
    if (!S_ISCHR(st.st_mode)) return false;
    // A character device must report EV_KEY and be able to send at least one of the four gesture
    // keys; any failed fstat or ioctl rejects it.
    BitArray<EV_CNT> types{};
    if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types.data()) < 0 ||
        !test_bit<EV_CNT>(types, EV_KEY))
        return false;
    BitArray<KEY_CNT> keys{};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys.data()) < 0) return false;
    for (unsigned code : {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_RIGHTSHIFT, KEY_ESC})
        if (test_bit<KEY_CNT>(keys, code)) return true;
    return false;
}

// Builds the listener; nothing is opened until install is called.
std::unique_ptr<KeyboardHook> make_evdev_keyboard_hook(std::string folder,
                                                       HeldKeysProbe held_keys,
                                                       std::shared_ptr<HeldModifiers> modifiers) {
    return std::make_unique<EvdevKeyboardHook>(std::move(folder), std::move(held_keys),
                                               std::move(modifiers));
}

}  // namespace kivo::platform
