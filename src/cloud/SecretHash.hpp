#pragma once

#include "outside/Scrypt.hpp"

#include <string>
#include <string_view>

// Slow hashes of the secrets that guard vaults and rooms (a vault proof, a
// room passkey). The stored text names its own cost and salt,
// "scrypt$<log2 n>$<r>$<p>$<salt hex>$<hash hex>", so a later cost reads
// the older hashes too. The secret itself is never stored.
namespace zavora::cloud {

// A fresh 16-byte salt per call. Throws CryptoError on error.
std::string HashSecret(std::string_view secret, const ScryptCost &cost = {});
// Constant-time comparison of the derived bytes; false for a stored text of
// another form. Throws CryptoError when scrypt itself fails.
bool SecretMatches(std::string_view secret, std::string_view stored);

}  // namespace zavora::cloud
