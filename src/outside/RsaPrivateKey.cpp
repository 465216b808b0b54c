/*
 * Loads an RSA private key from PEM text through an OpenSSL memory BIO, checks its kind and size,
 * and signs messages with SHA-256 through the EVP digest-sign interface. Each OpenSSL failure
 * becomes a CryptoError carrying the oldest queued OpenSSL error, and the queue is cleared so
 * later calls do not see stale errors. The key is held by a unique_ptr whose deleter calls
 * EVP_PKEY_free, so it is freed when a later check throws.
 */
#include "outside/RsaPrivateKey.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace zavora {

namespace {

// Takes the oldest error from this thread's OpenSSL queue; with an empty queue the message keeps
// "unknown reason".
[[noreturn]] void ThrowOpenSsl(const char *what) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw CryptoError(std::string(what) + ": " + reason);
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

}  // namespace

void RsaPrivateKey::Deleter::operator()(evp_pkey_st *key) const noexcept { EVP_PKEY_free(key); }

RsaPrivateKey::~RsaPrivateKey() = default;

RsaPrivateKey RsaPrivateKey::FromPem(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so `pem` must stay alive while `bio` does, which
  // holds inside this function.
  Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
  if (!bio) ThrowOpenSsl("Could not read the private key");
  // No password callback: an encrypted key is refused rather than prompted for.
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char *>(""));
  if (!key) ThrowOpenSsl("The file holds no private key");
  // Wrapped before the checks so that either throw below frees the key.
  RsaPrivateKey owner(key);
  if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) throw CryptoError("The private key is not an RSA key.");
  // Bits is the modulus length: a 1024-bit key is refused here, a 2048-bit key accepted.
  if (owner.Bits() < 2048) throw CryptoError("The private key is shorter than 2048 bits.");
  return owner;
}

// Zero for a moved-from object, whose key_ is null.
int RsaPrivateKey::Bits() const noexcept { return key_ ? EVP_PKEY_get_bits(key_.get()) : 0; }

std::string RsaPrivateKey::PublicPem() const {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) ThrowOpenSsl("Could not write the public key");
  char *data = nullptr;
  // `data` points into the BIO's own buffer; the string copies it before `bio` is freed.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, std::size_t(length));
}

std::string RsaPrivateKey::SignSha256(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(message.data());
  // First pass with no output buffer only reports the largest signature length (256 bytes for a
  // 2048-bit key).
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1)
    ThrowOpenSsl("Signing failed");
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, bytes,
                     message.size()) != 1)
    ThrowOpenSsl("Signing failed");
  // The second pass reports the length it actually wrote, which the string is cut to.
  signature.resize(length);
  return signature;
}

}  // namespace zavora
