// The Windows form of outside/LoadableLibrary.hpp (LoadLibraryExW).
#include "outside/LoadableLibrary.hpp"

#include <windows.h>

namespace zavora {

std::optional<LoadableLibrary> LoadableLibrary::Load(const std::filesystem::path &path, std::string *error) {
  // An absolute path, and the library's own folder searched for what it
  // loads in turn: never the working folder.
  const std::filesystem::path file = std::filesystem::absolute(path);
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) {
    if (error) *error = "the library could not be loaded (Windows error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  return LoadableLibrary(reinterpret_cast<void *>(module));
}

void *LoadableLibrary::Symbol(const char *name) const noexcept {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace zavora
