#include "outside/Base64.hpp"

#include "common/Text.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace zavora {

namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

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

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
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

std::optional<std::string> Base64Decode(std::string_view text) {
  // Copy only when there are blanks to drop (long archives usually have none).
  std::string copy;
  std::string_view clean = text;
  size_t blanks = 0;
  for (char c : text) {
    if (IsBlank(c)) ++blanks;
    else if (!IsBase64Char(c) && c != '=') return std::nullopt;
  }
  if (blanks) {
    copy.reserve(text.size() - blanks);
    for (char c : text)
      if (!IsBlank(c)) copy += c;
    clean = copy;
  }
  // Padding may only close the text.
  size_t first_pad = clean.find('=');
  if (first_pad != std::string_view::npos &&
      (clean.find_first_not_of('=', first_pad) != std::string_view::npos || clean.size() - first_pad > 2))
    return std::nullopt;
  return DecodeBase64Groups(clean);
}

std::optional<std::string> Base64DecodeLenient(std::string_view text) {
  std::string clean;
  clean.reserve(text.size() + 3);
  for (char c : text)
    if (IsBase64Char(c)) clean += c;
  if (clean.size() % 4 == 1) return std::nullopt;  // a lone sextet encodes no byte
  while (clean.size() % 4 != 0) clean += '=';
  return DecodeBase64Groups(clean);
}

}  // namespace zavora
