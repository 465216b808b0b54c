#pragma once

#include "outside/Crypto.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// scrypt (RFC 7914) through OpenSSL 3's EVP_KDF "SCRYPT": the slow hash that
// keeps password-equivalent secrets at rest. Any thread may call it at once;
// each call takes about 128 * r * n bytes of memory for its time.
namespace zavora {

struct ScryptCost {
  std::uint64_t n = 1u << 14;  // a power of two above 1
  std::uint32_t r = 8;
  std::uint32_t p = 1;
};

// `length` raw bytes derived from `secret` and `salt`. Throws CryptoError on
// error (a cost OpenSSL refuses included).
std::string Scrypt(std::string_view secret, std::string_view salt, const ScryptCost &cost, std::size_t length = 32);

}  // namespace zavora
