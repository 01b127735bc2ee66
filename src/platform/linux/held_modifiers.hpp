// Which keyboards hold a modifier key (Ctrl, Shift, Alt, AltGr, Super) down right now, as the evdev
// listener reads them. On Wayland nothing else can tell the program: the typing ports ask this
// before an insertion, so that text never goes out combined with a modifier the user holds.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace kivo::platform {

class HeldModifiers {
  public:
    // What the keyboard `device` holds, after each stretch of its records.
    void set(const std::string& device, bool held) {
        std::lock_guard lock(mutex_);
        if (held)
            holding_.insert(device);
        else
            holding_.erase(device);
    }
    bool any() const {
        std::lock_guard lock(mutex_);
        return !holding_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::string> holding_;
};

}  // namespace kivo::platform
