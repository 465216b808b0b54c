// PrintBytes, the same on every system: the job file it writes is handed to
// PrintFile, which is the print system's own (DesktopPrinters.cpp, or the
// Windows form in windows/DesktopPrinters.cpp).
#include "outside/DesktopPrinters.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Time.hpp"
#include "outside/Crypto.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace zavora {

PrintOutcome PrintBytes(const std::string &printer, std::string_view bytes, bool raw,
                        const std::filesystem::path &folder, std::chrono::milliseconds time_limit) {
  PrintOutcome outcome;
  std::filesystem::path file;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd.Valid(); ++attempt) {
    file = folder / ("print_" + std::to_string(MonotonicMs()) + "_" + HexEncode(RandomBytes(6)) + ".txt");
    fd = UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid() && errno != EEXIST) break;
  }
  if (!fd.Valid()) {
    outcome.output = "The print file could not be created.";
    return outcome;
  }
  // Removed however this function is left.
  struct RemoveFile {
    const std::filesystem::path &path;
    ~RemoveFile() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_file{file};
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.Get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome.output = "The print file could not be written.";
      return outcome;
    }
    rest.remove_prefix(size_t(n));
  }
  fd.Reset();
  return PrintFile(printer, file, raw, time_limit);
}

}  // namespace zavora
