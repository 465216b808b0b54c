/*
 * Converts bytes to lower-case hex digits and hex text back to bytes.
 */
#include "common/Hex.hpp"

#include "common/Text.hpp"

namespace zavora {

std::string HexEncode(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = HexDigitValue(text[2 * i]);
    int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "A7" gives 10 << 4 | 7 = 167; HexDigitValue answers below zero for any non-hex character.
    out[i] = char(high << 4 | low);
  }
  return out;
}

}  // namespace zavora
