#include "platform/linux/input_access.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/linux/evdev_keyboard_hook.hpp"

namespace kivo::platform {

InputScan scan_input_devices(const std::string& folder) {
    InputScan scan;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with("event")) continue;
        const std::string path = entry.path();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            if (is_gesture_keyboard(fd)) ++scan.keyboards;
            ::close(fd);
            continue;
        }
        if (errno != EACCES && errno != EPERM) continue;
        ++scan.unreadable;
        struct stat st {};
        if (scan.group.empty() && ::stat(path.c_str(), &st) == 0)
            if (const group* g = ::getgrgid(st.st_gid)) scan.group = g->gr_name;
    }
    return scan;
}

GroupMembership group_membership(const std::string& group_name) {
    GroupMembership m;
    const group* g = ::getgrnam(group_name.c_str());
    if (!g) return m;
    const gid_t gid = g->gr_gid;
    if (const passwd* pw = ::getpwuid(::getuid())) {
        if (pw->pw_gid == gid) m.listed = true;
        for (char** member = g->gr_mem; member && *member && !m.listed; ++member)
            if (std::string_view(*member) == pw->pw_name) m.listed = true;
    }
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        for (gid_t id : groups)
            if (id == gid) m.in_process = true;
    if (::getegid() == gid) m.in_process = true;
    return m;
}

KeysAccess decide_keys_access(const InputScan& scan, const GroupMembership& membership) {
    if (scan.keyboards > 0) return KeysAccess::Ok;
    if (scan.unreadable == 0 || scan.group.empty() || scan.group == "root")
        return KeysAccess::Unavailable;
    if (membership.listed && !membership.in_process) return KeysAccess::NewLogin;
    // Already a member and still refused: something other than the group stands in the way.
    if (membership.in_process) return KeysAccess::Unavailable;
    return KeysAccess::JoinGroup;
}

}  // namespace kivo::platform
