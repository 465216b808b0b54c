// The Windows form of outside/FolderAccess.hpp. Access rights on Windows are
// lists that only a try answers for certain: a file is created in the folder
// and removed at once.
#include "outside/FolderAccess.hpp"

#include "common/Log.hpp"

#include <windows.h>

#include <string>

namespace zavora {

bool FolderIsWritable(const std::filesystem::path &folder) noexcept {
  try {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return false;
    const std::wstring probe = (folder / (L".zavora-write-" + std::to_wstring(GetCurrentProcessId()))).wstring();
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "files", "Checking whether a folder is writable; taken as not");
    return false;
  }
}

}  // namespace zavora
