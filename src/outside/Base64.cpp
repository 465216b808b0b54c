#include "outside/Base64.hpp"

#include "common/Text.hpp"

#include <algorithm>
#include <cstdint>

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

namespace {

// The decoder's tables: the six bits of an alphabet character already in
// their place for each of a group's four positions, and kNotAlphabet (above
// any 24 bits) for every other character. A group is four lookups and ORs,
// which decodes several times faster than OpenSSL's block coder, whose
// per-character checks are built for PEM lines rather than archive uploads.
constexpr std::uint32_t kNotAlphabet = 1u << 24;

struct DecodeTables {
  std::uint32_t at[4][256];
};

constexpr DecodeTables MakeDecodeTables() {
  DecodeTables tables{};
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int position = 0; position < 4; ++position)
    for (int c = 0; c < 256; ++c) tables.at[position][c] = kNotAlphabet;
  for (std::uint32_t value = 0; value < 64; ++value) {
    const auto c = static_cast<unsigned char>(kAlphabet[value]);
    tables.at[0][c] = value << 18;
    tables.at[1][c] = value << 12;
    tables.at[2][c] = value << 6;
    tables.at[3][c] = value;
  }
  return tables;
}

constexpr DecodeTables kDecode = MakeDecodeTables();

}  // namespace

std::optional<std::size_t> DecodeBase64GroupsTo(std::string_view text, char *out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  // The last group may end in "=" or "==": it is decoded on its own below.
  const std::size_t whole = text.size() - 4;
  char *at = out;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t bits =
        kDecode.at[0][in[i]] | kDecode.at[1][in[i + 1]] | kDecode.at[2][in[i + 2]] | kDecode.at[3][in[i + 3]];
    if (bits >= kNotAlphabet) return std::nullopt;
    at[0] = char(bits >> 16);
    at[1] = char(bits >> 8);
    at[2] = char(bits);
    at += 3;
  }
  const unsigned char *last = in + whole;
  const std::size_t padding = last[3] != '=' ? 0 : last[2] != '=' ? 1 : 2;
  std::uint32_t bits = kDecode.at[0][last[0]] | kDecode.at[1][last[1]];
  if (padding < 2) bits |= kDecode.at[2][last[2]];
  if (padding < 1) bits |= kDecode.at[3][last[3]];
  if (bits >= kNotAlphabet) return std::nullopt;
  at[0] = char(bits >> 16);
  if (padding < 2) at[1] = char(bits >> 8);
  if (padding < 1) at[2] = char(bits);
  return std::size_t(at - out) + 3 - padding;
}

std::optional<std::string> DecodeBase64Groups(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  std::optional<std::size_t> written = DecodeBase64GroupsTo(text, out.data());
  if (!written) return std::nullopt;
  out.resize(*written);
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
