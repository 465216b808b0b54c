// The Windows form of the encoder under outside/Base64.hpp: the same text as
// OpenSSL's EVP_EncodeBlock gives the Linux build, from a table.
#include "outside/Base64.hpp"

namespace zavora {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

}  // namespace zavora
