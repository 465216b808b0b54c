// Range headers and file names from the network: a part always lies inside
// the file and is at most the part cap; a safe name never leaves its folder.
#include "media/AudioFileServer.hpp"
#include "media/MediaText.hpp"

#include <cstdlib>
#include <cstring>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  for (std::uint64_t file_size : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(1000), std::uint64_t(1) << 40}) {
    RangeDecision d = DecideRange(text, file_size);
    if (d.kind == RangeDecision::kPart &&
        (d.start > d.end || d.end >= file_size || d.end - d.start + 1 > kMaxPartBytes))
      std::abort();
  }
  std::string name = SafeMediaName(text, "mp3");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos || name == "." || name == "..")
    std::abort();
  return 0;
}
