#include "common/Base64.hpp"

#include "common/Text.hpp"

#include <openssl/evp.h>

namespace zavora {

namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Decodes text whose length is a multiple of four, made only of alphabet
// characters and trailing padding.
std::optional<std::string> DecodeCanonical(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0 || text.size() > size_t(INT32_MAX)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
  if (written < 0) return std::nullopt;
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(size_t(written) - padding);
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int length: encode in chunks of whole triples.
  constexpr size_t kChunk = 3 * 1024 * 1024;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    std::string_view piece = bytes.substr(pos, kChunk);
    std::string buf((piece.size() + 2) / 3 * 4 + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(buf.data()),
                                  reinterpret_cast<const unsigned char *>(piece.data()),
                                  int(piece.size()));
    out.append(buf.data(), size_t(written));
  }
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
  return DecodeCanonical(clean);
}

std::optional<std::string> Base64DecodeLenient(std::string_view text) {
  std::string clean;
  clean.reserve(text.size() + 3);
  for (char c : text)
    if (IsBase64Char(c)) clean += c;
  if (clean.size() % 4 == 1) return std::nullopt;  // a lone sextet encodes no byte
  while (clean.size() % 4 != 0) clean += '=';
  return DecodeCanonical(clean);
}

}  // namespace zavora
