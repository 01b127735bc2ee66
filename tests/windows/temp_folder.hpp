// A fresh folder under the Wine prefix's temporary folder for one test, removed afterwards.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kivo::testing_windows {

class TempFolder {
  public:
    // The name joins the prefix, the process id and the tick count. Prefix L"kivo-" in process
    // 4242 at tick 90000 gives "kivo-4242-90000".
    explicit TempFolder(const std::wstring& prefix) {
        path_ = std::filesystem::temp_directory_path() /
                (prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // Removal errors are swallowed, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is disabled, so only one object removes the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kivo::testing_windows
