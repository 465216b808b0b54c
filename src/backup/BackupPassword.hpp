#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavora {

// The backup password as the backup configuration stores it: protected for
// the current user of this computer, so that a copied data folder does not
// give the password away. The text is "zvr-aesgcm1:" + Base64(nonce 12 |
// ciphertext | tag 16), AES-256-GCM under a key of 32 random bytes kept in
// the file "backup-password.key" of a folder outside the app folder that only
// this user can read: $XDG_CONFIG_HOME/zavora-suite, or ~/.config/zavora-suite.
// The key is made on the first Protect. Losing it (a new user account, a
// cleaned home folder) means entering the password again: Reveal then gives
// an empty password, which reads as "no password stored".
//
// A stored text without the prefix is a plain value from an older file and is
// read as it stands (the next save protects it).
//
// Thread-safe: the key file is created once with O_EXCL, and every call reads
// it afresh.
class BackupPassword {
 public:
  static constexpr std::string_view kPrefix = "zvr-aesgcm1:";
  static constexpr std::string_view kKeyFileName = "backup-password.key";

  // `key_folder` empty: DefaultKeyFolder().
  explicit BackupPassword(std::filesystem::path key_folder = {});

  // The protected text for `password`; "" for an empty password. Throws
  // std::runtime_error when the key cannot be made or read.
  std::string Protect(std::string_view password) const;
  // The password behind a stored text: a protected text is decrypted; a plain
  // text comes back as it is; a text that does not decrypt (another user's
  // key, a lost key, damage) gives "". Never throws.
  std::string Reveal(std::string_view stored) const noexcept;

  const std::filesystem::path &KeyFolder() const noexcept { return key_folder_; }
  std::filesystem::path KeyFile() const { return key_folder_ / kKeyFileName; }

  // $XDG_CONFIG_HOME (when absolute) or $HOME/.config (the passwd entry's home
  // when HOME is unset), followed by "zavora-suite".
  static std::filesystem::path DefaultKeyFolder();

 private:
  // The key, made when `create` and none exists yet; nullopt when it is
  // missing or unreadable.
  std::optional<std::string> LoadKey(bool create) const;

  std::filesystem::path key_folder_;
};

}  // namespace zavora
