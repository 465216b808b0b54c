#include "outside/FolderAccess.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace zavora {

bool FolderIsWritable(const std::filesystem::path &folder) noexcept {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  // AT_EACCESS: the effective ids decide, as they do for the writes to come.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace zavora
