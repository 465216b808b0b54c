// The service's upload reader: any body, fed in pieces of any size, either is
// read or refused with a reason; what reaches the sink is what it counted.
#include "cloud/UploadDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t(data[0]) + 1;
  std::string_view body(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::size_t received = 0;
  zavora::cloud::UploadDecoder decoder(
      "backup_base64", [&received](std::string_view bytes) { received += bytes.size(); }, 256);
  bool read = true;
  for (std::size_t at = 0; read && at < body.size(); at += piece) read = decoder.Feed(body.substr(at, piece));
  if (read) read = decoder.Finish();
  if (!read && decoder.Error().empty()) std::abort();
  if (received != decoder.DecodedBytes()) std::abort();
  return 0;
}
