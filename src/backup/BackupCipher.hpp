#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The sealed container of a backup archive: one line of ASCII text
//   "ZVRBKP1|" salt(32 hex) "|" IV(32 hex) "|" tag(64 hex) "|" Base64(ciphertext)
// whose ciphertext is the archive document's bytes XORed with a SHA-256
// keystream, authenticated by HMAC-SHA256 over signature, salt, IV and
// ciphertext. Every build that reads or writes archives uses the labels
// below; changing any of them makes old archives unreadable.
//
// Pure functions without shared state: any thread may call them at once.
namespace zavora {

inline constexpr std::string_view kBackupSignature = "ZVRBKP1|";
// Starts the key derivation (11 ASCII characters ending in "|").
inline constexpr std::string_view kBackupKeyLabel = "ZVRBKP_KEY|";
// Starts the authentication key (11 ASCII characters ending in "|").
inline constexpr std::string_view kBackupMacLabel = "ZVRBKP_MAC|";
// Rounds of the key derivation after the first digest.
inline constexpr int kBackupKeyRounds = 4096;
inline constexpr std::size_t kBackupSaltBytes = 16;
inline constexpr std::size_t kBackupIvBytes = 16;

// The four answers of OpenBackup, shown to the user as they are.
inline constexpr std::string_view kBackupNotValid = "This file is not a valid Zavora backup copy.";
inline constexpr std::string_view kBackupIncomplete = "This backup file appears incomplete.";
inline constexpr std::string_view kBackupDamaged = "This backup file appears damaged or incomplete.";
inline constexpr std::string_view kBackupWrongPassword = "Incorrect backup password or damaged backup file.";

struct BackupKeys {
  std::array<unsigned char, 32> encryption{};
  std::array<unsigned char, 32> authentication{};
};

// D0 = SHA-256(key label | password | salt), Di = SHA-256(Di-1 | password |
// salt) for 4096 rounds; the encryption key is the last, the authentication
// key SHA-256(mac label | encryption key | salt).
BackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt);

// XORs `data` in place with the keystream of block k = SHA-256(key | IV |
// k as 8 bytes big-endian), 32 bytes per block. The same call encrypts and
// decrypts. `iv` must hold 16 bytes.
void ApplyBackupKeystream(const std::array<unsigned char, 32> &key, std::string_view iv, std::string &data);

// HMAC-SHA256 under the authentication key over signature | salt | IV |
// ciphertext, as 64 lower-case hex digits.
std::string BackupTag(const BackupKeys &keys, std::string_view salt, std::string_view iv,
                      std::string_view ciphertext);

// Seals `plaintext` under `password` with a fresh salt and IV from the
// operating system's cryptographic random source. Throws std::runtime_error
// only when that source fails.
std::string SealBackup(std::string_view plaintext, std::string_view password);
// The same with a given salt and IV of 16 bytes each (reproducible output).
std::string SealBackupWith(std::string_view plaintext, std::string_view password, std::string_view salt,
                           std::string_view iv);

struct BackupOpenResult {
  bool ok = false;
  std::string plaintext;  // the archive document's bytes when ok
  std::string error;      // one of the four kBackup... messages when not ok
};

// Checks the container and its tag, then decrypts. Nothing is decrypted
// before the tag has matched; the tags are compared in constant time.
// Blanks and control characters around the container are ignored, and so are
// characters outside the Base64 alphabet inside the ciphertext (line breaks).
// Authentic bytes whose Base64 text was altered (padding removed or changed,
// unused bits set) are refused as damaged, so no change to a sealed file
// goes unnoticed. Never throws for bad input.
BackupOpenResult OpenBackup(std::string_view container, std::string_view password);

// Length of the container for a plaintext of n bytes: 139 + 4 * ceil(n / 3).
constexpr std::size_t SealedBackupLength(std::size_t n) { return 139 + 4 * ((n + 2) / 3); }

}  // namespace zavora
