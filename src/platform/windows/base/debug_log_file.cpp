// The debug log's file calls on Windows: appended through the wide API (the data folder's name may
// be any Unicode), created with a security descriptor that gives its owner alone access.
#include <windows.h>
// sddl.h needs the types of windows.h first.
#include <sddl.h>

#include "platform/log_file.hpp"

namespace kivo::platform::log_file {
namespace {

// Protected DACL, one entry: full access for the file's owner ("OW"), nothing inherited.
constexpr wchar_t kOwnerOnly[] = L"D:P(A;;FA;;;OW)";

}  // namespace

Handle open_append(const std::filesystem::path& path, std::size_t& size) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1,
                                                             &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    // Shared for reading and writing: a second Kivo starting appends to the same file.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor != nullptr) LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) return NONE;
    LARGE_INTEGER length{};
    size = GetFileSizeEx(h, &length) ? static_cast<std::size_t>(length.QuadPart) : 0;
    return reinterpret_cast<Handle>(h);
}

std::size_t append(Handle file, std::string_view text) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), text.data(), static_cast<DWORD>(text.size()),
                   &written, nullptr))
        return 0;
    return written;
}

void close(Handle file) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace kivo::platform::log_file
