#include "backup/BackupCipher.hpp"

#include "common/Hex.hpp"
#include "common/Text.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace zavora {

namespace {

// SHA-256 of the concatenation of `parts`.
void Sha256Of(DigestContext &context, std::initializer_list<std::string_view> parts, unsigned char out[32]) {
  for (std::string_view part : parts) context.Update(part);
  context.Final(std::span<unsigned char>(out, 32));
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

  std::optional<std::string> bytes = DecodeBase64Groups(clean);
  if (!bytes) return std::nullopt;
  ciphertext.bytes = std::move(*bytes);
  return ciphertext;
}

}  // namespace

BackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt) {
  DigestContext context(DigestAlgorithm::kSha256);
  BackupKeys keys;
  unsigned char digest[32];
  Sha256Of(context, {kBackupKeyLabel, password, salt}, digest);
  for (int round = 1; round <= kBackupKeyRounds; ++round) {
    std::string_view previous(reinterpret_cast<const char *>(digest), sizeof digest);
    unsigned char next[32];
    Sha256Of(context, {previous, password, salt}, next);
    std::memcpy(digest, next, sizeof digest);
  }
  std::memcpy(keys.encryption.data(), digest, 32);
  Sha256Of(context, {kBackupMacLabel, AsText(keys.encryption), salt}, keys.authentication.data());
  SecureErase(digest, sizeof digest);
  return keys;
}

// Each keystream block hashes a 56-byte message (key 32, IV 16, counter 8).
// With SHA-256's padding that is exactly two blocks of its compression
// function: key | IV | counter | 0x80 | zeros, then a block of zeros ending
// in the bit length 448. The messages of a run of keystream blocks are laid
// out once, only their counters change, and the run is hashed in one call
// before its bytes are XORed: the messages are independent, so the processor
// overlaps one with the next, and no counter is written just before the
// block function reads it (a stall on every block). Going through a digest
// context per block (copying one that has absorbed key and IV) gives the
// same digests but allocates a provider context per block and runs about a
// third slower.
void ApplyBackupKeystream(const std::array<unsigned char, 32> &key, std::string_view iv, std::string &data) {
  if (iv.size() != kBackupIvBytes) throw std::invalid_argument("The keystream needs a 16-byte IV.");
  constexpr std::size_t kMessageBytes = 128;
  constexpr std::size_t kRun = 32;  // keystream blocks hashed per call: 4 KiB of messages
  alignas(64) unsigned char messages[kRun * kMessageBytes] = {};
  alignas(64) unsigned char stream[kRun * 32];
  for (std::size_t m = 0; m < kRun; ++m) {
    unsigned char *message = messages + m * kMessageBytes;
    std::memcpy(message, key.data(), 32);
    std::memcpy(message + 32, iv.data(), 16);
    message[56] = 0x80;
    message[64 + 62] = 0x01;  // the bit length 448 = 0x01C0 closes the second block
    message[64 + 63] = 0xC0;
  }

  auto *bytes = reinterpret_cast<unsigned char *>(data.data());
  const std::size_t size = data.size();
  const std::uint64_t blocks = (size + 31) / 32;
  for (std::uint64_t first = 0; first < blocks; first += kRun) {
    const std::size_t run = std::size_t(std::min<std::uint64_t>(kRun, blocks - first));
    for (std::size_t m = 0; m < run; ++m) {
      std::uint64_t counter = first + m;  // stored big-endian, in one piece
      if constexpr (std::endian::native == std::endian::little) counter = __builtin_bswap64(counter);
      std::memcpy(messages + m * kMessageBytes + 48, &counter, 8);
    }
    Sha256BlocksEach(std::span<const unsigned char>(messages, run * kMessageBytes), kMessageBytes,
                     std::span<unsigned char>(stream, run * 32));
    const std::size_t offset = std::size_t(first) * 32;
    const std::size_t length = std::min(size - offset, run * 32);
    unsigned char *target = bytes + offset;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      std::uint64_t data_word, stream_word;
      std::memcpy(&data_word, target + i, 8);
      std::memcpy(&stream_word, stream + i, 8);
      data_word ^= stream_word;
      std::memcpy(target + i, &data_word, 8);
    }
    for (; i < length; ++i) target[i] ^= stream[i];
  }
  SecureErase(messages, sizeof messages);
  SecureErase(stream, sizeof stream);
}

std::string BackupTag(const BackupKeys &keys, std::string_view salt, std::string_view iv,
                      std::string_view ciphertext) {
  // The parts go through one context: no copy of a multi-megabyte ciphertext
  // behind the header.
  HmacSha256Context context(AsText(keys.authentication));
  for (std::string_view part : {kBackupSignature, salt, iv, ciphertext}) context.Update(part);
  return HexEncode(context.Final());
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
  SecureErase(&keys, sizeof keys);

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
  // worth a second copy.
  AppendBase64(container, ciphertext);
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
    SecureErase(&keys, sizeof keys);
    return fail(kBackupWrongPassword);
  }
  // The bytes are authentic but their text was changed (padding, unused
  // bits): a sealed file was altered, so it is not opened.
  if (!ciphertext->canonical) {
    SecureErase(&keys, sizeof keys);
    return fail(kBackupDamaged);
  }
  ApplyBackupKeystream(keys.encryption, *iv, ciphertext->bytes);
  SecureErase(&keys, sizeof keys);
  result.ok = true;
  result.plaintext = std::move(ciphertext->bytes);
  return result;
}

}  // namespace zavora
