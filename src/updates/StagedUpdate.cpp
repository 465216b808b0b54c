#include "updates/StagedUpdate.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Json.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "updates/UpdateKey.hpp"
#include "updates/UpdateRules.hpp"

#include <fstream>

namespace zavora {

namespace {

namespace fs = std::filesystem;

fs::path BackupOf(const fs::path &exe) { return fs::path(exe.string() + ".bak"); }

// Copies `from` into `out` and returns the SHA-256 of the bytes copied.
std::string CopyHashing(const fs::path &from, AtomicFile &out) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw FileError("The staged update cannot be read.");
  DigestContext digest(DigestAlgorithm::kSha256);
  std::string block(1 << 20, '\0');
  while (in) {
    in.read(block.data(), std::streamsize(block.size()));
    const std::string_view piece(block.data(), std::size_t(in.gcount()));
    if (piece.empty()) break;
    digest.Update(piece);
    out.Write(piece);
  }
  if (in.bad()) throw FileError("The staged update cannot be read.");
  return HexEncode(digest.Final());
}

// Keeps the running executable as `exe`.bak: a second name for the same
// file where the file system allows it, else a copy.
void KeepPrevious(const fs::path &exe) {
  const fs::path backup = BackupOf(exe);
  std::error_code error;
  fs::remove(backup, error);
  fs::create_hard_link(exe, backup, error);
  if (!error) return;
  error.clear();
  fs::copy_file(exe, backup, fs::copy_options::overwrite_existing, error);
  if (error) throw FileError("The running program cannot be kept as " + backup.string() + ": " + error.message());
}

// The new program takes the running one's name, the running one kept as
// `exe`.bak. Where the running program's file may not be replaced nor any
// of its names removed (Windows, while it runs), it may still be renamed:
// it moves aside to `exe`.old, the new one takes the free name, and if that
// fails too the running one gets its name back. The `.old` name goes at the
// next update, when nothing runs from it.
void PutInPlace(AtomicFile &out, const fs::path &exe) {
  KeepPrevious(exe);
  std::string refused;
  try {
    out.Commit();
    return;
  } catch (const FileError &error) {
    refused = error.what();
  }
  const fs::path aside = fs::path(exe.string() + ".old");
  std::error_code error;
  fs::rename(exe, aside, error);
  if (error) throw FileError(refused + "; the running program cannot be moved aside: " + error.message());
  try {
    out.Commit();
  } catch (const FileError &) {
    fs::rename(aside, exe, error);
    if (error)
      Log(LogLevel::kError, "updates",
          "The running program could not get its name back from " + aside.string() + ": " + error.message());
    throw;
  }
  fs::remove(aside, error);  // refused while the old program runs
}

}  // namespace

void SaveStagedUpdate(const fs::path &updates_dir, const StagedUpdate &update) {
  json::object record{{"file", update.file},
                      {"version", update.version},
                      {"sha256", update.sha256},
                      {"signature", update.signature}};
  WriteFileAtomically(updates_dir / kStagedUpdateRecord, ToJson(record), FileAccess::kOwnerOnly);
}

std::optional<StagedUpdate> LoadStagedUpdate(const fs::path &updates_dir) {
  std::optional<std::string> text = ReadWholeFile(updates_dir / kStagedUpdateRecord);
  if (!text) return std::nullopt;
  json::object record = ParseObjectOrEmpty(*text);
  StagedUpdate update{JsonString(record, "file"), JsonString(record, "version"), JsonString(record, "sha256"),
                      JsonString(record, "signature")};
  if (update.file.empty()) return std::nullopt;
  return update;
}

bool HasStagedUpdate(const fs::path &updates_dir) noexcept {
  std::error_code error;
  return fs::exists(updates_dir / kStagedUpdateRecord, error);
}

InstallOutcome InstallStagedUpdate(const fs::path &exe, const fs::path &updates_dir, std::string_view slug,
                                   std::string_view platform, std::string_view running_version,
                                   const RsaPublicKey *key) {
  InstallOutcome outcome;
  std::optional<StagedUpdate> update = LoadStagedUpdate(updates_dir);
  std::error_code ignored;
  fs::remove(updates_dir / kStagedUpdateRecord, ignored);
  if (!update) {
    outcome.error = "No update is staged.";
    return outcome;
  }
  std::optional<fs::path> staged = FileInFolder(updates_dir, update->file);
  if (!staged || !IsAcceptableVersion(update->version) || !IsSha256Hex(update->sha256)) {
    outcome.error = "The staged update record is not valid.";
    return outcome;
  }
  // A signed older (or the same) version would still verify: installing it
  // would bring back what a later version mended.
  if (CompareVersions(update->version, running_version) <= 0) {
    outcome.error = "The staged update (" + update->version + ") is not newer than the running version (" +
                    std::string(running_version) + ").";
    fs::remove(*staged, ignored);
    return outcome;
  }
  if (!key || !VerifyUpdateSignature(*key, BinarySignedMessage(slug, platform, update->version, update->sha256),
                                     update->signature)) {
    outcome.error = "The staged update's signature does not verify.";
    fs::remove(*staged, ignored);
    return outcome;
  }
  fs::remove(fs::path(exe.string() + ".old"), ignored);  // left by the last update on Windows
  try {
    AtomicFile out(exe);
    if (CopyHashing(*staged, out) != LowerAscii(update->sha256)) {
      outcome.error = "The staged update has changed since it was checked.";
      fs::remove(*staged, ignored);
      return outcome;
    }
    fs::permissions(out.TemporaryPath(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    PutInPlace(out, exe);
  } catch (const std::exception &error) {
    outcome.error = error.what();
    return outcome;
  }
  fs::remove(*staged, ignored);
  outcome.installed = true;
  return outcome;
}

bool RestorePreviousExecutable(const fs::path &exe) noexcept {
  std::error_code error;
  fs::rename(BackupOf(exe), exe, error);
  return !error;
}

}  // namespace zavora
