#pragma once

#include "outside/Crypto.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

struct evp_pkey_st;

// RSA public keys and signature checks through OpenSSL's EVP interface.
namespace zavora {

// Owner of one RSA public key (an OpenSSL EVP_PKEY); move-only.
class RsaPublicKey {
 public:
  // Reads a PEM "PUBLIC KEY" (SubjectPublicKeyInfo). Throws CryptoError when
  // the text holds no key, or a key of another kind than RSA.
  static RsaPublicKey FromPem(std::string_view pem);

  RsaPublicKey(RsaPublicKey &&) noexcept = default;
  RsaPublicKey &operator=(RsaPublicKey &&) noexcept = default;
  ~RsaPublicKey();

  int Bits() const noexcept;
  // The length of a signature under this key: the modulus length in bytes.
  std::size_t SignatureBytes() const noexcept;

  // RSASSA-PKCS1-v1_5 with SHA-256 (RFC 8017, section 8.2.2) over `message`.
  // False for a signature of another length or one that does not verify.
  bool VerifySha256(std::string_view message, std::string_view signature) const noexcept;

 private:
  struct Deleter {
    void operator()(evp_pkey_st *key) const noexcept;
  };
  explicit RsaPublicKey(evp_pkey_st *key) noexcept : key_(key) {}

  std::unique_ptr<evp_pkey_st, Deleter> key_;
};

}  // namespace zavora
