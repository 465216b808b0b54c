#pragma once

#include <filesystem>

namespace zavora::test {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir();
  const std::filesystem::path &Path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zavora::test
