// Durable file replacement on Windows: FlushFileBuffers, then a write-through replacing move.
#include "platform/durable_file.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace kivo::platform {

bool replace_file_durably(const std::filesystem::path& file, std::string_view contents) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto tmp = file;
    // The temporary sits beside the target with the process id appended, so the move stays within
    // one folder and two processes never share a temporary.
    tmp += L".tmp-" + std::to_wstring(GetCurrentProcessId());

    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < contents.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(h, contents.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    // Flushed before the move so the new bytes are on disk before the name points at them; `ok`
    // comes last so the flush and the close still run after a failed write.
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    if (ok)
        ok = MoveFileExW(tmp.c_str(), file.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    // On any failure the temporary is deleted and the old file stays as it was.
    if (!ok) DeleteFileW(tmp.c_str());
    return ok;
}

}  // namespace kivo::platform
