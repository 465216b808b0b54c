/*
 * Chooses the RSA public key that update signatures must verify under, and checks hex-encoded
 * signatures with it. LoadUpdateKey takes the file named by the environment variable, or the
 * built-in PEM when that value is blank after trimming. Both paths go through UpdateKeyFromPem,
 * which turns parse failures and keys under 2048 bits into nullopt. A failed setting therefore
 * leaves the caller with no key rather than the built-in one.
 */
#include "updates/UpdateKey.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "suite/SuiteHelpers.hpp"

namespace zavora {

namespace {

// Applies to the built-in key and to a key read from a file alike.
constexpr int kMinKeyBits = 2048;

// The public half of the maker's release key; the private half signs
// releases and never leaves the release machine.
constexpr std::string_view kBuiltInKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA2JqxV4cuAPCmdQsMxJdf\n"
    "tE2ujjMb8vydcBCdQEeshUUGlFCAC8U5gQemRqJlFPwaMhpww0+Pt5ZQ+/LTuyds\n"
    "7V0Kbsxrihb0UxEQ2R9g82Xy+PdQDOXO6R747wRsrBUTzPZo4+TOM5tXzRb42Cw4\n"
    "foEY3AnLkuTOmudmK1pzewAJlD2gf7WdxAgH9NL06xP+0yloonWlCEmEVt0hteJE\n"
    "xaOPidJ8Nm5SjxbcepmzL/qsyVlzcmxf7Ht7c2iT/qMkqleGsAzorGu1bQnZZ2SY\n"
    "dXVGGyoLrKHrglGIQBNzVM1qVrCPGjgWzrCBkdz+aJUYacyS/K6tZyzRcQAnG3aY\n"
    "dQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace

std::string_view BuiltInUpdateKeyPem() noexcept { return kBuiltInKey; }

std::optional<RsaPublicKey> UpdateKeyFromPem(std::string_view pem) {
  // FromPem reports unparsable text as CryptoError, which is turned into nullopt below so that no
  // exception leaves this function.
  try {
    RsaPublicKey key = RsaPublicKey::FromPem(pem);
    if (key.Bits() < kMinKeyBits) return std::nullopt;
    return key;
  } catch (const CryptoError &) {
    return std::nullopt;
  }
}

std::optional<RsaPublicKey> LoadUpdateKey() {
  const std::string file = Trim(EnvironmentValue(kUpdateKeyFileVariable));
  // A variable that is unset or holds only whitespace trims to empty and selects the built-in key.
  if (file.empty()) return UpdateKeyFromPem(kBuiltInKey);
  std::optional<std::string> pem = ReadWholeFile(file);
  if (!pem) return std::nullopt;
  return UpdateKeyFromPem(*pem);
}

bool VerifyUpdateSignature(const RsaPublicKey &key, std::string_view message, std::string_view signature_hex) {
  // Rejects before decoding. A 2048-bit key signs 256 bytes, so exactly 512 hex digits pass and
  // 510 or 514 fail at once.
  if (signature_hex.size() != 2 * key.SignatureBytes()) return false;
  std::optional<std::string> signature = HexDecode(signature_hex);
  // Short-circuits: text that HexDecode cannot decode returns false without any RSA work.
  return signature && key.VerifySha256(message, *signature);
}

}  // namespace zavora
