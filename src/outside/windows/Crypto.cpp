// The Windows form of outside/Crypto.hpp: Windows' own cryptography (CNG,
// bcrypt.dll), which the system keeps up to date and certifies. The handle
// types that the header names after OpenSSL's are this file's own here.
#include "outside/Crypto.hpp"

#include "common/Hex.hpp"

#include <windows.h>
#include <bcrypt.h>

#ifndef STATUS_AUTH_TAG_MISMATCH
// Defined for SDK headers that lack it; Open compares the decrypt status with it.
#define STATUS_AUTH_TAG_MISMATCH ((NTSTATUS)0xC000A002L)
#endif

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstring>
#include <utility>

namespace {

// A digest algorithm: its provider (opened once for the process; CNG
// providers may be shared by every thread) and its sizes.
struct Algorithm {
  // Opened by OpenAlgorithm and kept in a function-local static, so it lives for the rest of the
  // process.
  BCRYPT_ALG_HANDLE provider = nullptr;
  // Size of the caller-supplied buffer that BCryptCreateHash needs for one hash object, as the
  // provider reports it.
  DWORD object_bytes = 0;
  // Digest length in bytes; DigestContext copies it into size_.
  DWORD digest_bytes = 0;
};

}  // namespace

// The header's digest type is only an Algorithm here.
struct evp_md_st : Algorithm {};

// A running hash: its object buffer and handle.
struct evp_md_ctx_st {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Memory for the hash object, owned by the context; EndHash destroys the handle before erasing
  // it.
  std::string object;
};
// HMAC contexts share the hash context's layout; only the provider and the key differ.
struct evp_mac_ctx_st : evp_md_ctx_st {};

// The AES-GCM key schedule is made per call (the key is an argument).
struct evp_cipher_ctx_st {};

namespace zavora {

namespace {

// The status is printed as eight upper-case hex digits inside parentheses after the message.
[[noreturn]] void Fail(std::string_view what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw CryptoError(std::string(what) + " (Windows error " + code + ").");
}

void Check(NTSTATUS status, std::string_view what) {
  if (!BCRYPT_SUCCESS(status)) Fail(what, status);
}

// CNG lengths are ULONG; a longer size raises CryptoError instead of being cut short.
ULONG Length(std::size_t size) {
  if (size > std::size_t(ULONG_MAX)) throw CryptoError("The input is too long for the cipher.");
  return ULONG(size);
}

// CNG takes PUCHAR even for input bytes; this cast lets a string_view be passed. It is also used
// on writable strings as output buffers.
PUCHAR Bytes(std::string_view text) { return reinterpret_cast<PUCHAR>(const_cast<char *>(text.data())); }

// Reads one DWORD property; used here only for the object and hash lengths.
DWORD Property(BCRYPT_HANDLE handle, const wchar_t *name) {
  DWORD value = 0, written = 0;
  Check(BCryptGetProperty(handle, name, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0),
        "A cryptographic provider could not be asked for its sizes");
  return value;
}

Algorithm OpenAlgorithm(const wchar_t *name, ULONG flags) {
  Algorithm algorithm;
  Check(BCryptOpenAlgorithmProvider(&algorithm.provider, name, nullptr, flags), "The digest is not available");
  algorithm.object_bytes = Property(algorithm.provider, BCRYPT_OBJECT_LENGTH);
  algorithm.digest_bytes = Property(algorithm.provider, BCRYPT_HASH_LENGTH);
  return algorithm;
}

const evp_md_st &Sha256Algorithm() {
  // The provider is opened on the first call. If opening throws, the static stays uninitialised
  // and the next call tries again.
  static const evp_md_st algorithm{OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, 0)};
  return algorithm;
}
const evp_md_st &Md5Algorithm() {
  static const evp_md_st algorithm{OpenAlgorithm(BCRYPT_MD5_ALGORITHM, 0)};
  return algorithm;
}
const evp_md_st &HmacSha256Algorithm() {
  // A separate SHA-256 provider opened with the HMAC flag, so that BCryptCreateHash accepts a
  // secret on it.
  static const evp_md_st algorithm{OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG)};
  return algorithm;
}

BCRYPT_ALG_HANDLE AesGcmProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0), "AES is not available");
    // The chaining mode is set once on the shared provider, so every key generated from it is a
    // GCM key. The size includes the wide string's terminating null.
    Check(BCryptSetProperty(handle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_GCM)),
                            sizeof(BCRYPT_CHAIN_MODE_GCM), 0),
          "AES-256-GCM is not available");
    return handle;
  }();
  return provider;
}

// `key` only for HMAC (an empty one is a key too).
void StartHash(evp_md_ctx_st &context, const Algorithm &algorithm, const std::string_view *key) {
  // An empty key is passed as a pointer to this byte with length 0, rather than as the view's data
  // pointer, which may be null.
  static unsigned char no_key = 0;
  // A fresh zeroed buffer of the provider's object size; callers end any earlier hash before
  // starting a new one.
  context.object.assign(algorithm.object_bytes, '\0');
  Check(BCryptCreateHash(algorithm.provider, &context.hash, Bytes(context.object), Length(context.object.size()),
                         key ? (key->empty() ? &no_key : Bytes(*key)) : nullptr, key ? Length(key->size()) : 0, 0),
        "The digest could not be started");
}

// Accepts null (a moved-from object) and an already-ended context; the handle is reset so the next
// call has nothing to destroy.
void EndHash(evp_md_ctx_st *context) noexcept {
  if (!context) return;
  if (context->hash) BCryptDestroyHash(context->hash);
  context->hash = nullptr;
  SecureErase(context->object);
}

void HashData(evp_md_ctx_st &context, std::string_view bytes) {
  // BCryptHashData takes a ULONG length: pieces of at most 1 GiB.
  constexpr std::size_t kPiece = std::size_t(1) << 30;
  while (!bytes.empty()) {
    // Example: 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB.
    std::string_view piece = bytes.substr(0, kPiece);
    Check(BCryptHashData(context.hash, Bytes(piece), ULONG(piece.size()), 0), "The digest could not be computed");
    bytes.remove_prefix(piece.size());
  }
}

std::string Digest(const Algorithm &algorithm, std::string_view bytes) {
  evp_md_ctx_st context;
  StartHash(context, algorithm, nullptr);
  std::string out(algorithm.digest_bytes, '\0');
  // The handle is destroyed and the object buffer erased on both the normal and the throwing path.
  try {
    HashData(context, bytes);
    Check(BCryptFinishHash(context.hash, Bytes(out), ULONG(out.size()), 0), "The digest could not be computed");
  } catch (...) {
    EndHash(&context);
    throw;
  }
  EndHash(&context);
  return out;
}

}  // namespace

// ---- DigestContext

DigestContext::DigestContext(DigestAlgorithm algorithm)
    : md_(algorithm == DigestAlgorithm::kMd5 ? &Md5Algorithm() : &Sha256Algorithm()) {
  // Any value other than kMd5 selects SHA-256. The context is allocated with new, and the
  // destructor does not run for a constructor that throws, so a failing Start must delete it here.
  context_ = new evp_md_ctx_st;
  size_ = md_->digest_bytes;
  try {
    Start();
  } catch (...) {
    delete context_;
    throw;
  }
}

// The moved-from object keeps a null context, which EndHash and delete both accept.
DigestContext::DigestContext(DigestContext &&other) noexcept
    : context_(std::exchange(other.context_, nullptr)), md_(other.md_), size_(other.size_) {}

DigestContext &DigestContext::operator=(DigestContext &&other) noexcept {
  if (this != &other) {
    // The current hash is ended and its buffer erased before this object takes the other's
    // pointer.
    EndHash(context_);
    delete context_;
    context_ = std::exchange(other.context_, nullptr);
    md_ = other.md_;
    size_ = other.size_;
  }
  return *this;
}

DigestContext::~DigestContext() {
  EndHash(context_);
  delete context_;
}

void DigestContext::Start() {
  // Start first ends any running hash, so it also serves as a reset.
  EndHash(context_);
  StartHash(*context_, *md_, nullptr);
}

void DigestContext::Update(std::string_view bytes) { HashData(*context_, bytes); }

std::string DigestContext::Final() {
  std::string out(size_, '\0');
  Final(std::span<unsigned char>(reinterpret_cast<unsigned char *>(out.data()), out.size()));
  return out;
}

void DigestContext::Final(std::span<unsigned char> out) {
  // The buffer must be exactly digest_bytes long: 32 for SHA-256, 16 for MD5.
  if (out.size() != size_) throw CryptoError("The digest needs a buffer of its own size.");
  Check(BCryptFinishHash(context_->hash, out.data(), ULONG(out.size()), 0), "The digest could not be computed");
  // Restarting leaves the context ready for the next message, so one DigestContext can hash
  // several messages in turn.
  Start();
}

// ---- HmacSha256Context

HmacSha256Context::HmacSha256Context(std::string_view key) : context_(new evp_mac_ctx_st) {
  try {
    // Passing the key's address makes StartHash treat this as HMAC.
    StartHash(*context_, HmacSha256Algorithm(), &key);
  } catch (...) {
    delete context_;
    throw;
  }
}

HmacSha256Context::HmacSha256Context(HmacSha256Context &&other) noexcept
    : context_(std::exchange(other.context_, nullptr)) {}

HmacSha256Context &HmacSha256Context::operator=(HmacSha256Context &&other) noexcept {
  if (this != &other) {
    EndHash(context_);
    delete context_;
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

HmacSha256Context::~HmacSha256Context() {
  EndHash(context_);
  delete context_;
}

void HmacSha256Context::Update(std::string_view bytes) { HashData(*context_, bytes); }

std::string HmacSha256Context::Final() {
  // HMAC-SHA-256 output is 32 bytes. Unlike DigestContext::Final, no new hash is started
  // afterwards.
  std::string out(32, '\0');
  Check(BCryptFinishHash(context_->hash, Bytes(out), ULONG(out.size()), 0), "HMAC could not be computed");
  return out;
}

// ---- Aes256Gcm

Aes256Gcm::Aes256Gcm() : context_(new evp_cipher_ctx_st) {}

Aes256Gcm::Aes256Gcm(Aes256Gcm &&other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Aes256Gcm &Aes256Gcm::operator=(Aes256Gcm &&other) noexcept {
  if (this != &other) {
    // No CNG handle lives in this context, so deleting the empty struct is the whole cleanup.
    delete context_;
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

Aes256Gcm::~Aes256Gcm() { delete context_; }

namespace {

void CheckKeyAndNonce(std::string_view key, std::string_view nonce) {
  // kKeyBytes and kNonceBytes must match exactly; the message names them as 32 and 12.
  if (key.size() != Aes256Gcm::kKeyBytes || nonce.size() != Aes256Gcm::kNonceBytes)
    throw CryptoError("AES-256-GCM needs a 32-byte key and a 12-byte nonce.");
}

// One AES-256 key for one call.
class GcmKey {
 public:
  // A key handle is made from the GCM-configured provider on each call. The destructor destroys
  // it, so every exit from Seal or Open releases it.
  explicit GcmKey(std::string_view key) {
    Check(BCryptGenerateSymmetricKey(AesGcmProvider(), &key_, nullptr, 0, Bytes(key), ULONG(key.size()), 0),
          "The AES-256 key could not be made");
  }
  ~GcmKey() { BCryptDestroyKey(key_); }
  GcmKey(const GcmKey &) = delete;
  GcmKey &operator=(const GcmKey &) = delete;
  BCRYPT_KEY_HANDLE Get() const noexcept { return key_; }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

// The info block only points into nonce, associated and tag, so those must stay alive until the
// encrypt or decrypt call returns.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::string_view nonce, std::string_view associated, unsigned char *tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Bytes(nonce);
  info.cbNonce = ULONG(nonce.size());
  // Empty associated data passes a null pointer with length 0.
  info.pbAuthData = associated.empty() ? nullptr : Bytes(associated);
  info.cbAuthData = Length(associated.size());
  info.pbTag = tag;
  info.cbTag = Aes256Gcm::kTagBytes;
  return info;
}

}  // namespace

std::string Aes256Gcm::Seal(std::string_view key, std::string_view nonce, std::string_view associated,
                            std::string_view plaintext) {
  CheckKeyAndNonce(key, nonce);
  GcmKey gcm_key(key);
  // Result layout: ciphertext as long as the plaintext, then the tag. Example: 5 bytes of
  // plaintext give 5 + kTagBytes bytes, with the tag starting at offset 5.
  std::string sealed(plaintext.size() + kTagBytes, '\0');
  auto *out = reinterpret_cast<unsigned char *>(sealed.data());
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, associated, out + plaintext.size());
  ULONG written = 0;
  // An empty plaintext passes null input and output; the tag is still written into sealed.
  NTSTATUS status = BCryptEncrypt(gcm_key.Get(), plaintext.empty() ? nullptr : Bytes(plaintext),
                                  Length(plaintext.size()), &info, nullptr, 0, plaintext.empty() ? nullptr : out,
                                  ULONG(plaintext.size()), &written, 0);
  // A short write counts as failure too; the partial output is erased before Fail throws.
  if (!BCRYPT_SUCCESS(status) || written != plaintext.size()) {
    SecureErase(sealed);
    Fail("AES-256-GCM encryption failed", status);
  }
  return sealed;
}

std::optional<std::string> Aes256Gcm::Open(std::string_view key, std::string_view nonce, std::string_view associated,
                                           std::string_view sealed) {
  CheckKeyAndNonce(key, nonce);
  // Too short to hold a tag: refused without calling CNG.
  if (sealed.size() < kTagBytes) return std::nullopt;
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
  unsigned char tag[kTagBytes];
  // The tag is copied into its own writable buffer because GcmInfo stores it as a non-const
  // pointer.
  std::copy(sealed.end() - kTagBytes, sealed.end(), tag);
  GcmKey gcm_key(key);
  std::string plaintext(ciphertext.size(), '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, associated, tag);
  ULONG written = 0;
  NTSTATUS status = BCryptDecrypt(gcm_key.Get(), ciphertext.empty() ? nullptr : Bytes(ciphertext),
                                  Length(ciphertext.size()), &info, nullptr, 0,
                                  ciphertext.empty() ? nullptr : Bytes(plaintext), ULONG(plaintext.size()), &written, 0);
  // A tag that does not match is an answer, not an error.
  if (status == STATUS_AUTH_TAG_MISMATCH) {
    SecureErase(plaintext);
    return std::nullopt;
  }
  if (!BCRYPT_SUCCESS(status)) {
    SecureErase(plaintext);
    Fail("AES-256-GCM decryption failed", status);
  }
  return plaintext;
}

// ---- One-shot functions

// CNG offers no access to SHA-256's block function, so the blocks are taken
// for what the contract says they hold: a message followed by SHA-256's own
// padding (0x80, zeros, the bit length), whose digest is the chaining value
// asked for. Blocks that do not end in valid padding are refused.
namespace {

void Sha256OfPaddedBlocks(const unsigned char *blocks, std::size_t size, unsigned char *out) {
  std::uint64_t bits = 0;
  // The last 8 bytes hold the message length in bits, big-endian.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | blocks[size - 8 + i];
  const std::uint64_t length = bits / 8;
  // Valid padding needs a whole number of bytes, then 0x80 right after the message, then zeros up
  // to the length field. The size must also be the fewest 64-byte blocks that hold the message,
  // the marker and the length. Example: a 3-byte message has bits 24 and length 3. 3 + 9 = 12
  // rounds up to 64, so it is one block with 0x80 at offset 3 and zeros through offset 55. A
  // 56-byte message needs 65 bytes, so two blocks.
  const bool padded = bits % 8 == 0 && length + 9 <= size && (length + 9 + 63) / 64 * 64 == size &&
                      blocks[length] == 0x80 &&
                      std::all_of(blocks + length + 1, blocks + size - 8, [](unsigned char c) { return c == 0; });
  if (!padded) throw CryptoError("SHA-256 blocks must end in SHA-256's padding on this system.");
  // Only the message is hashed again. CNG adds the same padding, so the digest equals the chaining
  // value after the given blocks.
  std::string digest = Digest(Sha256Algorithm(), std::string_view(reinterpret_cast<const char *>(blocks), length));
  std::memcpy(out, digest.data(), 32);
}

}  // namespace

void Sha256Blocks(std::span<const unsigned char> blocks, std::span<unsigned char, 32> out) {
  // Empty input is refused before Sha256OfPaddedBlocks reads the last 8 bytes.
  if (blocks.size() % 64 != 0 || blocks.empty()) throw CryptoError("SHA-256 blocks must be whole 64-byte blocks.");
  Sha256OfPaddedBlocks(blocks.data(), blocks.size(), out.data());
}

void Sha256BlocksEach(std::span<const unsigned char> messages, std::size_t message_size,
                      std::span<unsigned char> out) {
  // message_size must be a non-zero multiple of 64 that divides the input, with exactly 32 output
  // bytes per message.
  if (message_size == 0 || message_size % 64 != 0 || messages.size() % message_size != 0 ||
      out.size() != messages.size() / message_size * 32)
    throw CryptoError("SHA-256 messages must be whole 64-byte blocks, with 32 bytes of room each.");
  const std::size_t count = messages.size() / message_size;
  for (std::size_t i = 0; i < count; ++i)
    Sha256OfPaddedBlocks(messages.data() + i * message_size, message_size, out.data() + 32 * i);
}

std::string Sha256(std::string_view bytes) { return Digest(Sha256Algorithm(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }
std::string Md5Hex(std::string_view bytes) { return HexEncode(Digest(Md5Algorithm(), bytes)); }

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  constexpr std::size_t kChunk = std::size_t(1) << 30;
  // Example: 3 GiB is drawn as three 1 GiB calls; count 0 skips the loop and returns an empty
  // string.
  for (std::size_t pos = 0; pos < count; pos += kChunk) {
    const ULONG length = ULONG(std::min(kChunk, count - pos));
    NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + pos), length,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) Fail("The random source failed", status);
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Only a length difference returns at once; otherwise every byte is compared, and the volatile
  // accumulator keeps the loop from being cut short.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

// SecureZeroMemory is not removed by the optimiser the way a plain memset of dead memory can be.
void SecureErase(void *data, std::size_t size) noexcept { SecureZeroMemory(data, size); }

}  // namespace zavora
