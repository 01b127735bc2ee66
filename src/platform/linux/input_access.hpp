// Whether this user can read the keyboards' event devices, and if not, what would fix it: joining
// the group the devices belong to (usually `input`), or only logging in again after joining.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop_access.hpp"

namespace kivo::platform {

// What a look at the event devices found.
struct InputScan {
    int keyboards = 0;   // readable devices the listener would read
    int unreadable = 0;  // devices this user may not open
    std::string group;   // the group owning the first unreadable device ("" if none or unknown)
};

InputScan scan_input_devices(const std::string& folder);

// What the user's account says about `group`.
struct GroupMembership {
    bool listed = false;      // the group database lists the user in it
    bool in_process = false;  // this process already runs with it
};

GroupMembership group_membership(const std::string& group);

KeysAccess decide_keys_access(const InputScan& scan, const GroupMembership& membership);

}  // namespace kivo::platform
