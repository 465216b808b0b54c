#pragma once

// RSA key pairs made in the test, and signatures under them, so that update
// checks can be tested against keys whose private half the test holds.
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavora::test {

class TestKeyPair;
// Two key pairs made once per test program (making one takes a while): the
// one the tests trust and a stranger's.
const TestKeyPair &SignerKeys();
const TestKeyPair &StrangerKeys();

class TestKeyPair {
 public:
  explicit TestKeyPair(unsigned bits = 2048) : key_(EVP_RSA_gen(bits), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("RSA key generation failed");
  }

  // The public half as PEM ("BEGIN PUBLIC KEY").
  std::string PublicPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char *data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(length));
  }

  // RSASSA-PKCS1-v1_5 with SHA-256 over `message`, as lower-case hex.
  std::string SignHex(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(message.data()),
                       message.size()) != 1)
      throw std::runtime_error("signing failed");
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.data()), message.size()) != 1)
      throw std::runtime_error("signing failed");
    signature.resize(length);
    return HexEncode(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline const TestKeyPair &SignerKeys() {
  static const TestKeyPair keys;
  return keys;
}
inline const TestKeyPair &StrangerKeys() {
  static const TestKeyPair keys;
  return keys;
}

}  // namespace zavora::test
