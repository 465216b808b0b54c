// Sealed backup containers from a file or an upload: opening never throws and
// answers either the plaintext or one of its four messages. Inputs that
// start with "seal:" are sealed first and must then open to themselves.
#include "backup/BackupCipher.hpp"

#include <cstdlib>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (text.substr(0, 5) == "seal:") {
    std::string plaintext(text.substr(5));
    BackupOpenResult opened = OpenBackup(SealBackupWith(plaintext, "pw", std::string(16, 's'), std::string(16, 'i')), "pw");
    if (!opened.ok || opened.plaintext != plaintext) std::abort();
    return 0;
  }
  BackupOpenResult result = OpenBackup(text, "pw");
  if (!result.ok && result.error != kBackupNotValid && result.error != kBackupIncomplete &&
      result.error != kBackupDamaged && result.error != kBackupWrongPassword)
    std::abort();
  return 0;
}
