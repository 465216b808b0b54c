#include "outside/LoadableLibrary.hpp"

#include <dlfcn.h>

namespace zavora {

std::optional<LoadableLibrary> LoadableLibrary::Load(const std::filesystem::path &path, std::string *error) {
  // A name without a "/" would be searched along the system's library path.
  const std::string file = std::filesystem::absolute(path).string();
  // RTLD_LOCAL: the library's symbols (and those of what it loads) do not
  // take the place of the engine's own.
  void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char *message = ::dlerror();
      *error = message ? message : "the library could not be loaded";
    }
    return std::nullopt;
  }
  return LoadableLibrary(handle);
}

void *LoadableLibrary::Symbol(const char *name) const noexcept {
  ::dlerror();
  return ::dlsym(handle_, name);
}

}  // namespace zavora
