#pragma once

#include "outside/RsaPublicKey.hpp"

#include <optional>
#include <string>
#include <string_view>

// The key that update signatures must verify under.
namespace zavora {

// Replaces the built-in key with a PEM public key file (tests, and anyone who
// runs an update channel of their own).
inline constexpr const char *kUpdateKeyFileVariable = "ZAVORA_UPDATE_KEY_FILE";

// The maker's update key, built in (2048-bit RSA, exponent 65537).
std::string_view BuiltInUpdateKeyPem() noexcept;

// The key from ZAVORA_UPDATE_KEY_FILE when that is set and not blank, else
// the built-in one. nullopt when the named file cannot be read or holds no
// RSA public key of at least 2048 bits: then nothing verifies (a broken
// setting never falls back to another key).
std::optional<RsaPublicKey> LoadUpdateKey();
// The same from PEM text.
std::optional<RsaPublicKey> UpdateKeyFromPem(std::string_view pem);

// True when `signature_hex` is exactly twice the key's signature length in
// hexadecimal digits (512 for a 2048-bit key) and is a valid RSASSA-PKCS1-v1_5
// SHA-256 signature over the bytes of `message`.
bool VerifyUpdateSignature(const RsaPublicKey &key, std::string_view message, std::string_view signature_hex);

}  // namespace zavora
