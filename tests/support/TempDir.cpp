/*
 * Creates a uniquely named folder from mkdtemp's XXXXXX pattern under the system temporary folder;
 * the destructor removes it recursively and ignores errors.
 */
#include "support/TempDir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zavora::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zavora-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zavora::test
