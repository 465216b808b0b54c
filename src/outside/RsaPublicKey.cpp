/*
 * Loads a PEM SubjectPublicKeyInfo key and checks SHA-256 signatures against it through OpenSSL's
 * EVP interface. Reading throws CryptoError with the oldest queued OpenSSL error appended;
 * verification never throws, turning every failure into false. VerifySha256 clears the OpenSSL
 * error queue on each path after its context exists, so a failed check leaves no error behind for
 * the next caller on the thread.
 */
#include "outside/RsaPublicKey.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace zavora {

namespace {

// Deleters as empty function objects, so the unique_ptrs need no stored function pointer.
struct BioDeleter {
  void operator()(BIO *bio) const noexcept { BIO_free(bio); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX *context) const noexcept { EVP_MD_CTX_free(context); }
};

// Reads the oldest queued error, then drops the rest; "no details" when the queue was empty.
std::string LastOpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no details";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

void RsaPublicKey::Deleter::operator()(evp_pkey_st *key) const noexcept { EVP_PKEY_free(key); }

RsaPublicKey::~RsaPublicKey() = default;

RsaPublicKey RsaPublicKey::FromPem(std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) throw CryptoError("The public key could not be read: " + LastOpenSslError());
  // No password callback: an encrypted or malformed block simply yields null.
  EVP_PKEY *key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (!key) throw CryptoError("The text holds no public key: " + LastOpenSslError());
  // Wrapped first so the key is freed when the kind check throws.
  RsaPublicKey owner(key);
  // RSA-PSS keys are refused too: they cannot verify PKCS#1 v1.5 signatures.
  if (!EVP_PKEY_is_a(key, "RSA")) throw CryptoError("The public key is not an RSA key.");
  return owner;
}

int RsaPublicKey::Bits() const noexcept { return EVP_PKEY_get_bits(key_.get()); }

// For RSA this is the modulus in bytes, e.g. 256 for a 2048-bit key; a non-positive answer becomes
// 0.
std::size_t RsaPublicKey::SignatureBytes() const noexcept {
  int size = EVP_PKEY_get_size(key_.get());
  return size > 0 ? std::size_t(size) : 0;
}

bool RsaPublicKey::VerifySha256(std::string_view message, std::string_view signature) const noexcept {
  // A null key (moved-from) or a signature of the wrong length, e.g. 255 bytes under a 2048-bit
  // key, is refused before OpenSSL sees it.
  if (!key_ || signature.size() != SignatureBytes()) return false;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context) return false;
  // An RSA key's default padding for signatures is PKCS#1 v1.5.
  bool verified = EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
                  EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                                   signature.size(), reinterpret_cast<const unsigned char *>(message.data()),
                                   message.size()) == 1;
  // A signature that fails to verify leaves errors queued; they are dropped here.
  ERR_clear_error();
  return verified;
}

}  // namespace zavora
