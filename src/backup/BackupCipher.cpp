// The keystream drives SHA-256's block function directly, and that part of
// OpenSSL's interface is marked deprecated in 3.0 (it is still exported and
// runs the same accelerated code as EVP). See ApplyBackupKeystream.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "backup/BackupCipher.hpp"

#include "common/Hash.hpp"
#include "common/Text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zavora {

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX *context) const noexcept { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// SHA-256 of the concatenation of `parts`.
void Sha256Of(EVP_MD_CTX *context, std::initializer_list<std::string_view> parts, unsigned char out[32]) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available.");
  for (std::string_view part : parts) EVP_DigestUpdate(context, part.data(), part.size());
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, out, &length);
}

std::string_view AsText(const std::array<unsigned char, 32> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Sextet value of each Base64 character; 64 for every other byte.
struct Base64Table {
  unsigned char value[256];
  constexpr Base64Table() : value() {
    for (unsigned char &v : value) v = 64;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  }
};
constexpr Base64Table kBase64;

struct Ciphertext {
  std::string bytes;
  // The text was exactly the Base64 of the bytes (characters outside the
  // alphabet aside): "=" only at the end and as many as needed, unused bits
  // of the last character zero.
  bool canonical = false;
};

// The ciphertext: characters outside the Base64 alphabet (line breaks) are
// skipped, and a lone sextet at the end (a text cut off there) encodes no byte
// and is dropped, so a cut container always reaches the tag check. Base64
// can spell the same bytes more than one way (padding left out or changed,
// nonzero unused bits); `canonical` tells whether this is the one way Seal
// writes, so that such a change to a sealed file is refused too.
std::optional<Ciphertext> DecodeCiphertext(std::string_view text) {
  std::string clean(text.size() + 3, '\0');
  std::size_t n = 0;
  std::size_t padding = 0;
  bool padding_inside = false;
  for (char c : text) {
    unsigned char value = kBase64.value[static_cast<unsigned char>(c)];
    if (value < 64) {
      padding_inside = padding_inside || padding > 0;
      clean[n++] = c;
    } else if (c == '=') {
      ++padding;
    }
  }
  Ciphertext ciphertext;
  const std::size_t needed = (4 - n % 4) % 4;
  ciphertext.canonical = !padding_inside && n % 4 != 1 && padding == needed;
  if (ciphertext.canonical && needed > 0) {
    unsigned char last = kBase64.value[static_cast<unsigned char>(clean[n - 1])];
    ciphertext.canonical = (last & (needed == 2 ? 0x0F : 0x03)) == 0;
  }
  if (n % 4 == 1) --n;
  const std::size_t tail = (4 - n % 4) % 4;
  for (std::size_t i = 0; i < tail; ++i) clean[n + i] = '=';
  clean.resize(n + tail);

  // EVP_DecodeBlock takes an int length: whole quadruples at a time.
  constexpr std::size_t kChunk = std::size_t(4) << 20;
  std::string &out = ciphertext.bytes;
  out.resize(clean.size() / 4 * 3);
  std::size_t written = 0;
  for (std::size_t pos = 0; pos < clean.size(); pos += kChunk) {
    std::size_t length = std::min(kChunk, clean.size() - pos);
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()) + written,
                                  reinterpret_cast<const unsigned char *>(clean.data()) + pos, int(length));
    if (decoded < 0) return std::nullopt;
    written += std::size_t(decoded);
  }
  out.resize(written - tail);  // EVP_DecodeBlock counts the padding as zero bytes
  return ciphertext;
}

}  // namespace

BackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context) throw std::runtime_error("SHA-256 is not available.");
  BackupKeys keys;
  unsigned char digest[32];
  Sha256Of(context.get(), {kBackupKeyLabel, password, salt}, digest);
  for (int round = 1; round <= kBackupKeyRounds; ++round) {
    std::string_view previous(reinterpret_cast<const char *>(digest), sizeof digest);
    unsigned char next[32];
    Sha256Of(context.get(), {previous, password, salt}, next);
    std::memcpy(digest, next, sizeof digest);
  }
  std::memcpy(keys.encryption.data(), digest, 32);
  Sha256Of(context.get(), {kBackupMacLabel, AsText(keys.encryption), salt}, keys.authentication.data());
  OPENSSL_cleanse(digest, sizeof digest);
  return keys;
}

// Each keystream block hashes a 56-byte message (key 32, IV 16, counter 8).
// With SHA-256's padding that is exactly two blocks of its compression
// function: key | IV | counter | 0x80 | zeros, then a block of zeros ending
// in the bit length 448. Both blocks are laid out once and only the counter
// changes, so each 32 bytes of keystream cost the two compressions and
// nothing else. Going through EVP (copying a context that has absorbed key
// and IV) gives the same digests but allocates a provider context per block
// and runs about a third slower.
void ApplyBackupKeystream(const std::array<unsigned char, 32> &key, std::string_view iv, std::string &data) {
  if (iv.size() != kBackupIvBytes) throw std::invalid_argument("The keystream needs a 16-byte IV.");
  // The two blocks side by side, so that one call runs both compressions.
  unsigned char blocks[128] = {};
  unsigned char *first = blocks;
  std::memcpy(first, key.data(), 32);
  std::memcpy(first + 32, iv.data(), 16);
  first[56] = 0x80;
  blocks[64 + 62] = 0x01;  // the bit length 448 = 0x01C0 closes the second block
  blocks[64 + 63] = 0xC0;
  SHA256_CTX initial;
  SHA256_Init(&initial);

  auto *bytes = reinterpret_cast<unsigned char *>(data.data());
  const std::size_t size = data.size();
  for (std::uint64_t block = 0; block * 32 < size; ++block) {
    for (int i = 0; i < 8; ++i) first[48 + i] = static_cast<unsigned char>(block >> (56 - 8 * i));
    SHA256_CTX state = initial;
    // Whole blocks on an empty buffer go straight to the block function; the
    // padding is already in place, so the chaining value after them is the
    // digest (the context's own length count is never used).
    SHA256_Update(&state, blocks, sizeof blocks);
    unsigned char stream[32];
    for (int word = 0; word < 8; ++word) {
      std::uint32_t value = state.h[word];
      stream[4 * word] = static_cast<unsigned char>(value >> 24);
      stream[4 * word + 1] = static_cast<unsigned char>(value >> 16);
      stream[4 * word + 2] = static_cast<unsigned char>(value >> 8);
      stream[4 * word + 3] = static_cast<unsigned char>(value);
    }
    const std::size_t offset = std::size_t(block) * 32;
    if (size - offset >= 32) {
      // A whole block: four 64-bit XORs instead of 32 byte ones.
      for (int lane = 0; lane < 4; ++lane) {
        std::uint64_t data_word, stream_word;
        std::memcpy(&data_word, bytes + offset + 8 * lane, 8);
        std::memcpy(&stream_word, stream + 8 * lane, 8);
        data_word ^= stream_word;
        std::memcpy(bytes + offset + 8 * lane, &data_word, 8);
      }
    } else {
      for (std::size_t i = 0; offset + i < size; ++i) bytes[offset + i] ^= stream[i];
    }
  }
  OPENSSL_cleanse(blocks, sizeof blocks);
}

std::string BackupTag(const BackupKeys &keys, std::string_view salt, std::string_view iv,
                      std::string_view ciphertext) {
  // HmacSha256 takes one message; feed the parts through one context instead
  // of copying a multi-megabyte ciphertext behind the header.
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("HMAC is not available.");
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac_owner(mac, EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac), EVP_MAC_CTX_free);
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
  if (!context || EVP_MAC_init(context.get(), keys.authentication.data(), keys.authentication.size(), params) != 1)
    throw std::runtime_error("HMAC could not be computed.");
  for (std::string_view part : {kBackupSignature, salt, iv, ciphertext})
    EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char *>(part.data()), part.size());
  unsigned char out[32];
  std::size_t length = 0;
  if (EVP_MAC_final(context.get(), out, &length, sizeof out) != 1 || length != sizeof out)
    throw std::runtime_error("HMAC could not be computed.");
  return HexEncode(std::string_view(reinterpret_cast<const char *>(out), length));
}

std::string SealBackup(std::string_view plaintext, std::string_view password) {
  std::string salt = RandomBytes(kBackupSaltBytes);
  std::string iv = RandomBytes(kBackupIvBytes);
  return SealBackupWith(plaintext, password, salt, iv);
}

std::string SealBackupWith(std::string_view plaintext, std::string_view password, std::string_view salt,
                           std::string_view iv) {
  if (salt.size() != kBackupSaltBytes || iv.size() != kBackupIvBytes)
    throw std::invalid_argument("Salt and IV must hold 16 bytes each.");
  BackupKeys keys = DeriveBackupKeys(password, salt);
  std::string ciphertext(plaintext);
  ApplyBackupKeystream(keys.encryption, iv, ciphertext);
  std::string tag = BackupTag(keys, salt, iv, ciphertext);
  OPENSSL_cleanse(&keys, sizeof keys);

  std::string container;
  container.reserve(SealedBackupLength(plaintext.size()) + 1);
  container += kBackupSignature;
  container += HexEncode(salt);
  container += '|';
  container += HexEncode(iv);
  container += '|';
  container += tag;
  container += '|';
  // The Base64 goes straight into the container: the bulk of the file, not
  // worth a second copy. EVP_EncodeBlock takes an int: whole triples a chunk.
  const std::size_t head = container.size();
  container.resize(head + 4 * ((ciphertext.size() + 2) / 3) + 1);
  constexpr std::size_t kChunk = std::size_t(3) << 20;
  std::size_t written = head;
  for (std::size_t pos = 0; pos < ciphertext.size(); pos += kChunk) {
    std::size_t length = std::min(kChunk, ciphertext.size() - pos);
    written += std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(container.data()) + written,
                                           reinterpret_cast<const unsigned char *>(ciphertext.data()) + pos,
                                           int(length)));
  }
  container.resize(written);  // drops the terminating NUL
  return container;
}

BackupOpenResult OpenBackup(std::string_view container, std::string_view password) {
  BackupOpenResult result;
  auto fail = [&result](std::string_view message) {
    result.error = message;
    return result;
  };
  std::string_view text = TrimView(container);
  if (!StartsWith(text, kBackupSignature)) return fail(kBackupNotValid);

  const std::size_t start = kBackupSignature.size();
  const std::size_t first = text.find('|', start);
  const std::size_t second = first == std::string_view::npos ? first : text.find('|', first + 1);
  const std::size_t third = second == std::string_view::npos ? second : text.find('|', second + 1);
  if (third == std::string_view::npos) return fail(kBackupIncomplete);

  std::string_view salt_text = text.substr(start, first - start);
  std::string_view iv_text = text.substr(first + 1, second - first - 1);
  std::string_view tag_text = text.substr(second + 1, third - second - 1);
  std::string_view base64_text = text.substr(third + 1);
  if (salt_text.size() != 2 * kBackupSaltBytes || iv_text.size() != 2 * kBackupIvBytes || tag_text.size() != 64)
    return fail(kBackupDamaged);

  std::optional<std::string> salt = HexDecode(salt_text);
  std::optional<std::string> iv = HexDecode(iv_text);
  std::optional<Ciphertext> ciphertext = salt && iv ? DecodeCiphertext(base64_text) : std::nullopt;
  if (!salt || !iv || !ciphertext) return fail(kBackupDamaged);

  BackupKeys keys = DeriveBackupKeys(password, *salt);
  std::string expected = BackupTag(keys, *salt, *iv, ciphertext->bytes);
  std::string given = LowerAscii(Trim(tag_text));
  // Both are 64 characters when they can match; ConstantTimeEquals looks at
  // every character and does not stop at the first difference.
  if (given.size() != 64 || !ConstantTimeEquals(expected, given)) {
    OPENSSL_cleanse(&keys, sizeof keys);
    return fail(kBackupWrongPassword);
  }
  // The bytes are authentic but their text was changed (padding, unused
  // bits): a sealed file was altered, so it is not opened.
  if (!ciphertext->canonical) {
    OPENSSL_cleanse(&keys, sizeof keys);
    return fail(kBackupDamaged);
  }
  ApplyBackupKeystream(keys.encryption, *iv, ciphertext->bytes);
  OPENSSL_cleanse(&keys, sizeof keys);
  result.ok = true;
  result.plaintext = std::move(ciphertext->bytes);
  return result;
}

}  // namespace zavora
