// Reading a small file of another program on Windows: through the wide API (the data folder's
// name may be any Unicode), and only when it is a file on a disk (not a pipe or a device).
#include "platform/bounded_file.hpp"

#include <windows.h>

namespace kivo::platform {

std::expected<std::string, BoundedReadError> read_bounded_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::unexpected(BoundedReadError::Missing);
        // A folder is not opened as a file at all.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(BoundedReadError::NotRegular);
        return std::unexpected(BoundedReadError::Unreadable);
    }
    std::expected<std::string, BoundedReadError> out = std::string();
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK) {
        out = std::unexpected(BoundedReadError::NotRegular);
    } else if (!GetFileSizeEx(h, &size)) {
        out = std::unexpected(BoundedReadError::Unreadable);
    } else if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        out = std::unexpected(BoundedReadError::TooLarge);
    } else {
        char buffer[16384];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
                out = std::unexpected(BoundedReadError::Unreadable);
                break;
            }
            if (n == 0) break;
            // The file may have grown since its size was asked for.
            if (out->size() + n > max_bytes) {
                out = std::unexpected(BoundedReadError::TooLarge);
                break;
            }
            out->append(buffer, n);
        }
    }
    CloseHandle(h);
    return out;
}

}  // namespace kivo::platform
