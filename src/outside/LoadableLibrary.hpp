#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Shared libraries loaded at run time (the window libraries beside the
// executable), so that the engine itself never links what they link.
namespace zavora {

// A library loaded for the rest of the process's life. It is never unloaded:
// the window libraries bring GLib, GTK and WebKit along, which start threads
// and register types and atexit handlers that do not survive being unmapped.
// Copies share the one loaded library.
class LoadableLibrary {
 public:
  // Loads `path` with every symbol resolved now. nullopt when the file is
  // missing or is not a loadable library for this machine; `error` (may be
  // null) then receives the loader's message.
  static std::optional<LoadableLibrary> Load(const std::filesystem::path &path, std::string *error = nullptr);

  // The exported function `name` as a `Function` pointer; nullptr when the
  // library does not export it.
  template <typename Function>
  Function *Find(const char *name) const noexcept {
    return reinterpret_cast<Function *>(Symbol(name));
  }

 private:
  explicit LoadableLibrary(void *handle) noexcept : handle_(handle) {}
  void *Symbol(const char *name) const noexcept;

  void *handle_;
};

}  // namespace zavora
