#pragma once

// One of the Debian packages, built by cpack from this build folder and
// unpacked into a temporary root (once per test: building it is the slow
// part).
#include "common/Text.hpp"
#include "outside/Process.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace zavora::test {

// Everything under `folder`, as relative paths.
inline std::set<std::string> Listing(const std::filesystem::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  return names;
}

class PackageBuild {
 public:
  // `component` is the install component of the package: "radio" for
  // zavora-radio, "cloud" for zavora-cloud.
  explicit PackageBuild(const std::string &component) {
    const std::filesystem::path out = work_.Path() / "out";
    ProcessResult pack = RunProcess({ZAVORA_CPACK, "--config", ZAVORA_BINARY_DIR "/CPackConfig.cmake", "-B",
                                     out.string(), "-D", "CPACK_COMPONENTS_ALL=" + component},
                                    kPackTime);
    log_ = pack.output;
    if (pack.exit_code != 0) return;
    for (const auto &entry : std::filesystem::directory_iterator(out)) {
      if (entry.path().extension() != ".deb") continue;
      if (!deb_.empty()) log_ += "\nmore than one package: " + entry.path().string();
      deb_ = entry.path();
    }
    if (!deb_.empty()) log_ += RunProcess({ZAVORA_DPKG_DEB, "-x", deb_.string(), Root().string()}, kPackTime).output;
  }

  std::filesystem::path Root() const { return work_.Path() / "root"; }
  const std::filesystem::path &Deb() const { return deb_; }
  const std::string &Log() const { return log_; }
  // A field of the package's control file ("Package", "Depends", ...).
  std::string Field(const std::string &name) const {
    return Trim(RunProcess({ZAVORA_DPKG_DEB, "-f", deb_.string(), name}, std::chrono::seconds(30)).output);
  }

 private:
  static constexpr std::chrono::minutes kPackTime{10};
  TempDir work_;
  std::filesystem::path deb_;
  std::string log_;
};

}  // namespace zavora::test
