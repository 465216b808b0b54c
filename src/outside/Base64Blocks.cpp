// The encoder under outside/Base64.hpp: OpenSSL's EVP_EncodeBlock. The
// decoder (a table, the same on every platform) is Base64.cpp's.
#include "outside/Base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace zavora {

void AppendBase64(std::string &out, std::string_view bytes) {
  // EVP_EncodeBlock takes an int length: whole triples a chunk. It writes a
  // terminating NUL, which the last resize drops.
  const std::size_t head = out.size();
  out.resize(head + 4 * ((bytes.size() + 2) / 3) + 1);
  constexpr std::size_t kChunk = std::size_t(3) << 20;
  std::size_t written = head;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    std::size_t length = std::min(kChunk, bytes.size() - pos);
    written += std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()) + written,
                                           reinterpret_cast<const unsigned char *>(bytes.data()) + pos,
                                           int(length)));
  }
  out.resize(written);
}

}  // namespace zavora
