#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// OpenSSL's handle types (EVP_MD_CTX and friends), declared here so that
// callers do not include OpenSSL's headers.
struct evp_md_ctx_st;
struct evp_md_st;
struct evp_mac_ctx_st;
struct evp_cipher_ctx_st;

// A thin RAII layer over OpenSSL's libcrypto: one move-only owner per
// context, failures thrown as CryptoError with OpenSSL's own reason. Every
// object belongs to one thread at a time; the free functions may be called
// from any thread at once.
namespace zavora {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DigestAlgorithm { kSha256, kMd5 };

// A running message digest. Throws CryptoError on error.
class DigestContext {
 public:
  explicit DigestContext(DigestAlgorithm algorithm);
  DigestContext(DigestContext &&other) noexcept;
  DigestContext &operator=(DigestContext &&other) noexcept;
  ~DigestContext();

  // Digest size in bytes (32 for SHA-256, 16 for MD5).
  std::size_t Size() const noexcept { return size_; }
  void Update(std::string_view bytes);
  // The raw digest of everything given since construction or the last
  // Final; the context then starts a new message.
  std::string Final();
  // The same into `out`, which must hold exactly Size() bytes.
  void Final(std::span<unsigned char> out);

 private:
  void Start();

  ::evp_md_ctx_st *context_ = nullptr;
  const ::evp_md_st *md_ = nullptr;
  std::size_t size_ = 0;
};

// A running HMAC-SHA256 under one key. Throws CryptoError on error.
class HmacSha256Context {
 public:
  explicit HmacSha256Context(std::string_view key);
  HmacSha256Context(HmacSha256Context &&other) noexcept;
  HmacSha256Context &operator=(HmacSha256Context &&other) noexcept;
  ~HmacSha256Context();

  void Update(std::string_view bytes);
  // The 32 raw bytes of the tag. Once per context.
  std::string Final();

 private:
  ::evp_mac_ctx_st *context_ = nullptr;
};

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. Throws CryptoError on
// error, a key or nonce of the wrong size included.
class Aes256Gcm {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 12;
  static constexpr std::size_t kTagBytes = 16;

  Aes256Gcm();
  Aes256Gcm(Aes256Gcm &&other) noexcept;
  Aes256Gcm &operator=(Aes256Gcm &&other) noexcept;
  ~Aes256Gcm();

  // The ciphertext of `plaintext` followed by the tag over `associated` and
  // the ciphertext.
  std::string Seal(std::string_view key, std::string_view nonce, std::string_view associated,
                   std::string_view plaintext);
  // The plaintext of ciphertext | tag; nullopt when the tag does not match
  // (wrong key, altered text), an outcome and not an error.
  std::optional<std::string> Open(std::string_view key, std::string_view nonce, std::string_view associated,
                                  std::string_view sealed);

 private:
  ::evp_cipher_ctx_st *context_ = nullptr;
};

// SHA-256's compression function run over `blocks` (whole 64-byte blocks)
// from the standard initial value; `out` receives the chaining value as 32
// big-endian bytes. When the blocks already end in SHA-256's padding this is
// the digest of the message they hold, so a caller hashing many short
// messages of one length lays the padding out once. The context's own length
// count is never used. Throws CryptoError when `blocks` is not whole blocks.
void Sha256Blocks(std::span<const unsigned char> blocks, std::span<unsigned char, 32> out);

// The same for many messages of `message_size` bytes (whole blocks) laid end
// to end in `messages`: `out` receives 32 bytes per message, in order. The
// messages do not depend on one another, so the processor overlaps the end of
// one with the start of the next; with the messages written before the call
// (not just before each one) this runs at the block function's full rate.
// Throws CryptoError when the sizes do not fit.
void Sha256BlocksEach(std::span<const unsigned char> messages, std::size_t message_size,
                      std::span<unsigned char> out);

// One-shot digests; hex output is lower case. Throw CryptoError on error.
std::string Sha256(std::string_view bytes);  // 32 raw bytes
std::string Sha256Hex(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);

// Bytes from the operating system's cryptographic random source. Throws
// CryptoError when the source fails.
std::string RandomBytes(std::size_t count);

// Comparison whose time does not depend on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

// Overwrites memory that held a secret in a way the compiler cannot drop.
void SecureErase(void *data, std::size_t size) noexcept;
inline void SecureErase(std::string &text) noexcept { SecureErase(text.data(), text.size()); }

}  // namespace zavora
