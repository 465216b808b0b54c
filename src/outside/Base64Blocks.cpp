// The block coder under outside/Base64.hpp: OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock. The rules around it (blanks, padding) are Base64.cpp's.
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

std::optional<std::string> DecodeBase64Groups(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock takes an int length: whole groups a chunk. It counts the
  // padding as zero bytes, dropped at the end.
  constexpr std::size_t kChunk = std::size_t(4) << 20;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += kChunk) {
    std::size_t length = std::min(kChunk, text.size() - pos);
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()) + written,
                                  reinterpret_cast<const unsigned char *>(text.data()) + pos, int(length));
    if (decoded < 0) return std::nullopt;
    written += std::size_t(decoded);
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(written - padding);
  return out;
}

}  // namespace zavora
