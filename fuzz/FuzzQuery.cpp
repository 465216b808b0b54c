// Query strings and addresses from the network: decoding never fails and
// what comes out of a port read is a valid port.
#include "common/Url.hpp"
#include "startup/Host.hpp"

#include <cstdlib>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string decoded = UrlDecode(text);
  if (decoded.size() > text.size()) std::abort();
  QueryParam(text, "q");
  if (PortFromUrl(text, 19000) == 0) std::abort();
  return 0;
}
