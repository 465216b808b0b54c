// Sha256Blocks drives SHA-256's block function directly, and that part of
// OpenSSL's interface is marked deprecated in 3.0 (it is still exported and
// runs the same accelerated code as EVP).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "outside/Crypto.hpp"

#include "common/Hex.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <climits>
#include <cstdint>
#include <utility>

namespace zavora {

namespace {

// Throws CryptoError: `what`, followed by the reason OpenSSL queued for this
// thread when there is one. The queue is emptied so that a later failure is
// not blamed on this one.
[[noreturn]] void Fail(std::string_view what) {
  // Example: with a reason queued, Fail("HMAC could not be computed") throws "HMAC could not be
  // computed: <reason>.". The newest queued code is used. When OpenSSL has no reason string for
  // it, the code as ERR_error_string_n formats it is added instead, cut to fit the 256-byte
  // buffer.
  std::string message(what);
  if (unsigned long code = ERR_peek_last_error(); code != 0) {
    const char *reason = ERR_reason_error_string(code);
    if (reason) {
      message += ": ";
      message += reason;
    } else {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      message += ": ";
      message += text;
    }
  }
  ERR_clear_error();
  message += '.';
  throw CryptoError(message);
}

// OpenSSL's byte functions take unsigned char; the view's bytes are only reinterpreted, not
// copied.
const unsigned char *Bytes(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char *>(text.data());
}

// OpenSSL's lengths are int: longer input is refused rather than cut.
int IntLength(std::string_view bytes) {
  if (bytes.size() > std::size_t(INT_MAX)) throw CryptoError("The input is too long for the cipher.");
  return int(bytes.size());
}

// Any value other than kMd5 selects SHA-256.
const EVP_MD *Algorithm(DigestAlgorithm algorithm) noexcept {
  return algorithm == DigestAlgorithm::kMd5 ? EVP_md5() : EVP_sha256();
}

}  // namespace

// ---- DigestContext

DigestContext::DigestContext(DigestAlgorithm algorithm) : md_(Algorithm(algorithm)) {
  // A constructor that throws runs no destructor, so the catch below frees the context itself when
  // Start fails.
  context_ = EVP_MD_CTX_new();
  if (!context_) Fail("The digest context could not be made");
  // EVP_MD_get_size gives 32 for SHA-256 and 16 for MD5; both Final overloads check against it.
  size_ = std::size_t(EVP_MD_get_size(md_));
  try {
    Start();
  } catch (...) {
    EVP_MD_CTX_free(context_);
    throw;
  }
}

DigestContext::DigestContext(DigestContext &&other) noexcept
    : context_(std::exchange(other.context_, nullptr)), md_(other.md_), size_(other.size_) {}

// Self-assignment is skipped; otherwise the context would be freed and then taken from itself.
DigestContext &DigestContext::operator=(DigestContext &&other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
    md_ = other.md_;
    size_ = other.size_;
  }
  return *this;
}

DigestContext::~DigestContext() { EVP_MD_CTX_free(context_); }

// Reinitialising discards everything hashed so far; it runs at construction and after each Final.
void DigestContext::Start() {
  if (EVP_DigestInit_ex(context_, md_, nullptr) != 1) Fail("The digest is not available");
}

void DigestContext::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) Fail("The digest could not be computed");
}

std::string DigestContext::Final() {
  std::string out(size_, '\0');
  Final(std::span<unsigned char>(reinterpret_cast<unsigned char *>(out.data()), out.size()));
  return out;
}

// The size is checked before OpenSSL writes, since EVP_DigestFinal_ex takes no buffer length.
// Restarting afterwards lets Update begin the next message at once.
void DigestContext::Final(std::span<unsigned char> out) {
  if (out.size() != size_) throw CryptoError("The digest needs a buffer of its own size.");
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, out.data(), &length) != 1 || length != size_)
    Fail("The digest could not be computed");
  Start();
}

// ---- HmacSha256Context

HmacSha256Context::HmacSha256Context(std::string_view key) {
  // Fetched from the default library context with no property query. `mac` is freed before
  // context_ is checked, so a failed EVP_MAC_CTX_new leaves nothing behind.
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) Fail("HMAC is not available");
  context_ = EVP_MAC_CTX_new(mac);  // holds its own reference to `mac`
  EVP_MAC_free(mac);
  if (!context_) Fail("The HMAC context could not be made");
  // OSSL_PARAM_construct_utf8_string takes char *, hence the mutable array; a length of 0 lets
  // OpenSSL measure the string. The list must end with OSSL_PARAM_construct_end.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  // context_ is freed and nulled before throwing, because the destructor will not run.
  if (EVP_MAC_init(context_, Bytes(key), key.size(), params) != 1) {
    EVP_MAC_CTX_free(std::exchange(context_, nullptr));
    Fail("HMAC could not be computed");
  }
}

HmacSha256Context::HmacSha256Context(HmacSha256Context &&other) noexcept
    : context_(std::exchange(other.context_, nullptr)) {}

HmacSha256Context &HmacSha256Context::operator=(HmacSha256Context &&other) noexcept {
  if (this != &other) {
    EVP_MAC_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

HmacSha256Context::~HmacSha256Context() { EVP_MAC_CTX_free(context_); }

void HmacSha256Context::Update(std::string_view bytes) {
  if (EVP_MAC_update(context_, Bytes(bytes), bytes.size()) != 1) Fail("HMAC could not be computed");
}

std::string HmacSha256Context::Final() {
  // The SHA-256 tag is 32 bytes, so a fixed buffer is enough; any other reported length counts as
  // failure.
  unsigned char out[32];
  std::size_t length = 0;
  if (EVP_MAC_final(context_, out, &length, sizeof out) != 1 || length != sizeof out)
    Fail("HMAC could not be computed");
  return std::string(reinterpret_cast<const char *>(out), length);
}

// ---- Aes256Gcm

Aes256Gcm::Aes256Gcm() : context_(EVP_CIPHER_CTX_new()) {
  // One cipher context serves every Seal and Open. Each call reinitialises it completely, so calls
  // may switch keys and directions.
  if (!context_) Fail("The cipher context could not be made");
}

Aes256Gcm::Aes256Gcm(Aes256Gcm &&other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Aes256Gcm &Aes256Gcm::operator=(Aes256Gcm &&other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

Aes256Gcm::~Aes256Gcm() { EVP_CIPHER_CTX_free(context_); }

namespace {

void CheckKeyAndNonce(std::string_view key, std::string_view nonce) {
  if (key.size() != Aes256Gcm::kKeyBytes || nonce.size() != Aes256Gcm::kNonceBytes)
    throw CryptoError("AES-256-GCM needs a 32-byte key and a 12-byte nonce.");
}

}  // namespace

std::string Aes256Gcm::Seal(std::string_view key, std::string_view nonce, std::string_view associated,
                            std::string_view plaintext) {
  // The sizes are checked before anything is allocated or the context is touched, so an oversized
  // input throws with nothing to erase.
  CheckKeyAndNonce(key, nonce);
  const int associated_length = IntLength(associated);
  const int plaintext_length = IntLength(plaintext);
  // GCM output has the plaintext's length, and the 16-byte tag follows it: 5 plaintext bytes give
  // a 21-byte result with the tag at offset 5.
  std::string sealed(plaintext.size() + kTagBytes, '\0');
  auto *out = reinterpret_cast<unsigned char *>(sealed.data());
  int length = 0;
  // The order is required: the cipher is chosen without a key, the nonce length is set to 12, then
  // the key and nonce are loaded. Associated data goes in with a null output before any plaintext.
  // EVP_EncryptFinal_ex writes nothing for GCM but must run before the tag can be read.
  bool ok = EVP_EncryptInit_ex(context_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(context_, nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(context_, nullptr, &length, Bytes(associated), associated_length) == 1 &&
            EVP_EncryptUpdate(context_, out, &length, Bytes(plaintext), plaintext_length) == 1 &&
            EVP_EncryptFinal_ex(context_, out + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, int(kTagBytes), out + plaintext.size()) == 1;
  if (!ok) {
    SecureErase(sealed);
    Fail("AES-256-GCM encryption failed");
  }
  return sealed;
}

std::optional<std::string> Aes256Gcm::Open(std::string_view key, std::string_view nonce, std::string_view associated,
                                           std::string_view sealed) {
  CheckKeyAndNonce(key, nonce);
  // Text shorter than a tag cannot match and gives nullopt, not an error. The tag is copied
  // because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  if (sealed.size() < kTagBytes) return std::nullopt;
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
  unsigned char tag[kTagBytes];
  std::copy(sealed.end() - kTagBytes, sealed.end(), tag);
  const int associated_length = IntLength(associated);
  const int ciphertext_length = IntLength(ciphertext);
  std::string plaintext(ciphertext.size(), '\0');
  auto *out = reinterpret_cast<unsigned char *>(plaintext.data());
  int length = 0;
  // Same set-up order as Seal; the expected tag must be set before the final step checks it.
  bool ok = EVP_DecryptInit_ex(context_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(context_, nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(context_, nullptr, &length, Bytes(associated), associated_length) == 1 &&
            EVP_DecryptUpdate(context_, out, &length, Bytes(ciphertext), ciphertext_length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag) == 1;
  if (!ok) {
    SecureErase(plaintext);
    Fail("AES-256-GCM decryption failed");
  }
  // The final step is where the tag is checked: a mismatch is an answer.
  if (EVP_DecryptFinal_ex(context_, out + length, &length) != 1) {
    // A mismatch queues an OpenSSL error that a later Fail would otherwise report. The
    // unauthenticated plaintext is wiped.
    ERR_clear_error();
    SecureErase(plaintext);
    return std::nullopt;
  }
  return plaintext;
}

// ---- One-shot functions

namespace {

// SHA256_Init's context, made once: a copy of it (whole 16-byte moves the
// block function's loads can take straight from the store buffer) starts each
// message.
const SHA256_CTX &InitialSha256() {
  // The language initialises a function-local static exactly once, even when the first calls come
  // at the same time.
  static const SHA256_CTX initial = [] {
    SHA256_CTX context;
    SHA256_Init(&context);
    return context;
  }();
  return initial;
}

// Whole blocks on an empty buffer go straight to the block function, so the
// chaining value after them is in `h`.
void Sha256BlocksTo(const unsigned char *blocks, std::size_t size, unsigned char *out) {
  // Given whole blocks, SHA256_Update leaves nothing buffered, and only `h` is read afterwards.
  // Example: one block holding 3 message bytes, the byte 0x80, zeros and the bit length 24 yields
  // the digest of those 3 bytes.
  SHA256_CTX state = InitialSha256();
  SHA256_Update(&state, blocks, size);
  // Big-endian words, each stored whole (byte by byte costs as much as a
  // tenth of the block function).
  for (int word = 0; word < 8; ++word) {
    std::uint32_t value = static_cast<std::uint32_t>(state.h[word]);
    // `h` holds native-order words; swapping them on little-endian hosts makes memcpy store them
    // big-endian, as SHA-256 output is written.
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
    std::memcpy(out + 4 * word, &value, 4);
  }
}

}  // namespace

void Sha256Blocks(std::span<const unsigned char> blocks, std::span<unsigned char, 32> out) {
  // SHA256_CBLOCK is 64. An empty span passes the check and yields the initial value itself.
  if (blocks.size() % SHA256_CBLOCK != 0) throw CryptoError("SHA-256 blocks must be whole 64-byte blocks.");
  Sha256BlocksTo(blocks.data(), blocks.size(), out.data());
}

void Sha256BlocksEach(std::span<const unsigned char> messages, std::size_t message_size,
                      std::span<unsigned char> out) {
  // message_size 0 is refused before it is used as a divisor. Example: three 128-byte messages
  // need 384 bytes of input and exactly 96 bytes of output room.
  if (message_size == 0 || message_size % SHA256_CBLOCK != 0 || messages.size() % message_size != 0 ||
      out.size() != messages.size() / message_size * 32)
    throw CryptoError("SHA-256 messages must be whole 64-byte blocks, with 32 bytes of room each.");
  const std::size_t count = messages.size() / message_size;
  for (std::size_t i = 0; i < count; ++i) Sha256BlocksTo(messages.data() + i * message_size, message_size, out.data() + 32 * i);
}

namespace {

std::string Digest(const EVP_MD *md, std::string_view bytes) {
  // EVP_MAX_MD_SIZE fits any digest; the string keeps only the length OpenSSL reports.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1)
    Fail("The digest could not be computed");
  return std::string(reinterpret_cast<char *>(out), length);
}

}  // namespace

std::string Sha256(std::string_view bytes) { return Digest(EVP_sha256(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }
std::string Md5Hex(std::string_view bytes) { return HexEncode(Digest(EVP_md5(), bytes)); }

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  auto *bytes = reinterpret_cast<unsigned char *>(out.data());
  // RAND_bytes takes an int count, so requests are filled in slices of 2^30 bytes; a count of 0
  // skips the loop and returns an empty string.
  constexpr std::size_t kChunk = std::size_t(1) << 30;
  for (std::size_t pos = 0; pos < count; pos += kChunk) {
    const int length = int(std::min(kChunk, count - pos));
    if (RAND_bytes(bytes + pos, length) != 1) Fail("The random source failed");
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
  // Only texts of equal length reach CRYPTO_memcmp; texts of different length return false at
  // once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SecureErase(void *data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

}  // namespace zavora
