// The debug log file on Windows: appended through the wide API (the data folder's name may be any
// Unicode), created with a security descriptor that gives its owner alone access.
#include <windows.h>
// sddl.h needs the types of windows.h first.
#include <sddl.h>

#include "platform/data_file.hpp"
#include "platform/debug_log_file.hpp"

namespace kivo::platform {
namespace {

// Protected DACL, one entry: full access for the file's owner ("OW"), nothing inherited.
constexpr wchar_t kOwnerOnly[] = L"D:P(A;;FA;;;OW)";

}  // namespace

void append_to_debug_log_file(std::string_view line) {
    auto path = data_file("debug.log");
    if (!path) return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1,
                                                             &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    // Open, append, close on every call: no lock, one write per line keeps lines whole.
    HANDLE h = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor != nullptr) LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace kivo::platform
