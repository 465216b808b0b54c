/*
 * Percent-decodes text and picks one named value out of a query string. QueryParam splits on "&"
 * and decodes each name to compare it without regard to case; it decodes only the value it
 * returns.
 */
#include "common/Url.hpp"

#include "common/Text.hpp"

namespace zavora {

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string QueryParam(std::string_view query, std::string_view name) {
  if (TrimView(query).empty()) return {};
  std::string wanted = LowerAscii(name);
  for (const std::string &piece : Split(query, '&')) {
    size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    std::string key = LowerAscii(Trim(UrlDecode(std::string_view(piece).substr(0, eq))));
    if (key == wanted) return UrlDecode(std::string_view(piece).substr(eq + 1));
  }
  return {};
}

}  // namespace zavora
