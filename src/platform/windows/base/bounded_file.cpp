// Reading a bounded regular file on Windows: a pipe, a device or a folder is refused before a read.
#include "platform/bounded_file.hpp"

#include <windows.h>

namespace kivo::platform {

namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::expected<std::string, BoundedReadError> read_bounded_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told apart, not "missing".
    Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return std::unexpected(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                                   ? BoundedReadError::Missing
                                   : BoundedReadError::Unreadable);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(BoundedReadError::NotRegular);

    std::string text;
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr))
            return std::unexpected(BoundedReadError::Unreadable);
        if (n == 0) return text;
        // One byte over the bound is enough to know; the rest is never read.
        if (text.size() + n > max_bytes) return std::unexpected(BoundedReadError::TooLarge);
        text.append(buffer, n);
    }
}

}  // namespace kivo::platform
