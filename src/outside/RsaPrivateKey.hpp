#pragma once

#include "outside/Crypto.hpp"

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

// An RSA private key held for one signing run (the release command reads the
// maker's key from its file, signs, and lets it go).
namespace zavora {

class RsaPrivateKey {
 public:
  // Reads a PEM private key ("PRIVATE KEY" or "RSA PRIVATE KEY", not
  // encrypted). Throws CryptoError when the text holds no RSA private key or
  // one shorter than 2048 bits.
  static RsaPrivateKey FromPem(std::string_view pem);

  RsaPrivateKey(RsaPrivateKey &&) noexcept = default;
  RsaPrivateKey &operator=(RsaPrivateKey &&) noexcept = default;
  ~RsaPrivateKey();

  int Bits() const noexcept;
  // The key's public half as PEM ("PUBLIC KEY").
  std::string PublicPem() const;
  // RSASSA-PKCS1-v1_5 with SHA-256 (RFC 8017, section 8.2.1) over `message`:
  // the raw signature. Throws CryptoError on error.
  std::string SignSha256(std::string_view message) const;

 private:
  struct Deleter {
    void operator()(evp_pkey_st *key) const noexcept;
  };
  explicit RsaPrivateKey(evp_pkey_st *key) noexcept : key_(key) {}

  std::unique_ptr<evp_pkey_st, Deleter> key_;
};

}  // namespace zavora
