#include "outside/Base64.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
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
