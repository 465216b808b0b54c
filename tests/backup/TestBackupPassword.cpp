/*
 * Tests how the backup password is protected for the current user. Protect seals a value under a
 * key kept in a private file inside a key folder, and Reveal opens it again. DefaultKeyFolder
 * picks that folder from the environment. The key file is first read only after a Protect call,
 * and its bytes stay the same across later calls, so each test protects a value before it looks at
 * KeyFile.
 */
#include "common/Files.hpp"
#include "backup/BackupPassword.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Returns only the permission bits, for example 0600 for an owner-only file, or -1 when stat
// fails. A missing file therefore never matches an expected mode.
int Mode(const fs::path &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

}  // namespace

TEST(BackupPassword, ProtectsForThisUserOnly) {
  TempDir dir;
  BackupPassword vault(dir.Path() / "config" / "zavora-suite");
  std::string stored = vault.Protect("Kiosk pass \xE2\x9C\x93");
  EXPECT_TRUE(stored.rfind("zvr-aesgcm1:", 0) == 0) << stored;
  EXPECT_EQ(std::string::npos, stored.find("Kiosk"));
  EXPECT_NE(stored, vault.Protect("Kiosk pass \xE2\x9C\x93")) << "a fresh nonce each time";
  EXPECT_EQ("Kiosk pass \xE2\x9C\x93", vault.Reveal(stored));
  EXPECT_EQ(0600, Mode(vault.KeyFile()));
  EXPECT_EQ(0700, Mode(vault.KeyFolder()));
  EXPECT_EQ("", vault.Protect(""));

  // A plain value of an older file reads as it stands.
  EXPECT_EQ("older plain", vault.Reveal("older plain"));

  // Damage, another user's key or a lost key give no password at all.
  std::string damaged = stored;
  // Swaps one character near the end between 'A' and 'B'. The text stays in the encoded alphabet
  // while the sealed bytes change, so Reveal has to reject the value after decoding it.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ("", vault.Reveal(damaged));
  EXPECT_EQ("", vault.Reveal("zvr-aesgcm1:not base64!"));
  EXPECT_EQ("", vault.Reveal("zvr-aesgcm1:"));
  // A second vault in its own folder makes its own key after one Protect, so the first vault's
  // sealed value must not open under it.
  BackupPassword other(dir.Path() / "other");
  other.Protect("make a key");
  EXPECT_EQ("", other.Reveal(stored));
  fs::remove(vault.KeyFile());
  EXPECT_EQ("", vault.Reveal(stored));
}

TEST(BackupPassword, KeyFileIsMadeOnceAndKeptPrivate) {
  TempDir dir;
  BackupPassword vault(dir.Path());
  std::string stored = vault.Protect("first");
  std::string key = ReadWholeFile(vault.KeyFile()).value();
  EXPECT_EQ(65u, key.size());
  vault.Protect("second");
  EXPECT_EQ(key, ReadWholeFile(vault.KeyFile()).value()) << "the key is not replaced";

  ::chmod(vault.KeyFile().c_str(), 0644);
  // The key file's mode was widened just above. This Reveal must still open the value and also set
  // the file back to owner-only access.
  EXPECT_EQ("first", vault.Reveal(stored));
  EXPECT_EQ(0600, Mode(vault.KeyFile())) << "access of others is taken away";
}

TEST(BackupPassword, KeyFolderFollowsTheUserConfigFolder) {
  // The test rewrites process-wide environment variables that later tests also read. Both are
  // saved here, and a null pointer means the variable was unset, so it is restored with unsetenv.
  const char *old_config = std::getenv("XDG_CONFIG_HOME");
  const char *old_home = std::getenv("HOME");
  std::string saved_config = old_config ? old_config : "";
  std::string saved_home = old_home ? old_home : "";

  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(fs::path("/somewhere/config/zavora-suite"), BackupPassword::DefaultKeyFolder());
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/kiosk", 1);
  // A relative XDG_CONFIG_HOME is not used, and the folder falls back to .config under HOME.
  EXPECT_EQ(fs::path("/home/kiosk/.config/zavora-suite"), BackupPassword::DefaultKeyFolder());

  if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1); else ::unsetenv("HOME");
}
