/*
 * Computes SHA-256, MD5 and HMAC-SHA-256 through OpenSSL's one-shot calls, turns bytes into hex
 * and back, and offers Sha256Stream for data fed in pieces. Sha256Stream keeps its OpenSSL context
 * behind a private struct, so the header never names an OpenSSL type. Every OpenSSL failure
 * becomes std::runtime_error.
 */
#include "common/Hash.hpp"

#include "common/Text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zavora {

namespace {

std::string Digest(const EVP_MD *md, std::string_view bytes) {
  // EVP_MAX_MD_SIZE fits any digest; OpenSSL sets length, 32 for SHA-256 and 16 for MD5.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1)
    throw std::runtime_error("Digest could not be computed.");
  return std::string(reinterpret_cast<char *>(out), length);
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    // High nibble first: byte 0xA7 gives "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = HexDigitValue(text[2 * i]);
    int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // HexDigitValue answers below zero for a non-hex character; "A7" gives 10 << 4 | 7 = 167.
    out[i] = char(high << 4 | low);
  }
  return out;
}

std::string Sha256(std::string_view bytes) { return Digest(EVP_sha256(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }
std::string Md5Hex(std::string_view bytes) { return HexEncode(Digest(EVP_md5(), bytes)); }

std::string HmacSha256(std::string_view key, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), out, &length))
    throw std::runtime_error("HMAC could not be computed.");
  return std::string(reinterpret_cast<char *>(out), length);
}

// Holds the OpenSSL context so that only this file needs OpenSSL's headers.
struct Sha256Stream::Context {
  EVP_MD_CTX *md = nullptr;
};

void Sha256Stream::ContextDeleter::operator()(Context *context) const noexcept {
  EVP_MD_CTX_free(context->md);
  delete context;
}

// context_ owns the Context before EVP_MD_CTX_new runs, so a throw below still frees it through
// ContextDeleter.
Sha256Stream::Sha256Stream() : context_(new Context) {
  context_->md = EVP_MD_CTX_new();
  if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("Digest could not be computed.");
}

// Defined here, where Context is complete, so the deleter can be instantiated.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("Digest could not be computed.");
}

std::string Sha256Stream::FinishHex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // After the final step the context holds no running digest, so the stream cannot be fed again.
  if (EVP_DigestFinal_ex(context_->md, out, &length) != 1) throw std::runtime_error("Digest could not be computed.");
  return HexEncode(std::string_view(reinterpret_cast<char *>(out), length));
}

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of 0 skips the random source and yields an empty string.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), int(count)) != 1)
    throw std::runtime_error("The random source failed.");
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
  // Only the length leaks through timing; for equal lengths CRYPTO_memcmp reads every byte.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zavora
