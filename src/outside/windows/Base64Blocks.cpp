// The Windows form of the block coder under outside/Base64.hpp: the same
// answers as OpenSSL's gives the Linux build, from a table (the system's
// CryptStringToBinary is lenient where DecodeBase64Groups must refuse).
#include "outside/Base64.hpp"

#include <array>

namespace zavora {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The sextet of each alphabet character; -1 for any other byte.
constexpr std::array<signed char, 256> kSextets = [] {
  std::array<signed char, 256> table{};
  for (auto &entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}();

}  // namespace

void AppendBase64(std::string &out, std::string_view bytes) {
  const std::size_t head = out.size();
  out.resize(head + 4 * ((bytes.size() + 2) / 3));
  char *to = out.data() + head;
  const auto *from = reinterpret_cast<const unsigned char *>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = (unsigned(from[i]) << 16) | (unsigned(from[i + 1]) << 8) | from[i + 2];
    *to++ = kAlphabet[(value >> 18) & 63];
    *to++ = kAlphabet[(value >> 12) & 63];
    *to++ = kAlphabet[(value >> 6) & 63];
    *to++ = kAlphabet[value & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned value = (unsigned(from[i]) << 16) | (rest == 2 ? unsigned(from[i + 1]) << 8 : 0u);
    *to++ = kAlphabet[(value >> 18) & 63];
    *to++ = kAlphabet[(value >> 12) & 63];
    *to++ = rest == 2 ? kAlphabet[(value >> 6) & 63] : '=';
    *to++ = '=';
  }
}

std::optional<std::string> DecodeBase64Groups(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned value = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int sextet = kSextets[static_cast<unsigned char>(c)];
      // "=" counts as zero bits, and only in the last group's padding.
      if (sextet < 0) {
        if (c != '=' || i + 4 != text.size() || j < 4 - padding) return std::nullopt;
        sextet = 0;
      }
      value = (value << 6) | unsigned(sextet);
    }
    out += char(value >> 16);
    out += char(value >> 8);
    out += char(value);
  }
  out.resize(out.size() - padding);
  return out;
}

}  // namespace zavora
