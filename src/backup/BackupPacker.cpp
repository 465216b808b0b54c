/*
 * Packs the data folder into one JSON document written as text. The identity members come first in
 * a fixed order, then one entry per packed file with its name, kind, byte count, SHA-256 and
 * Base64 bytes. PackedKindOf decides which names are packed and how they are read: databases
 * through SnapshotDatabase, record files through ReadWholeFile.
 */
#include "backup/BackupPacker.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "backup/BackupDatabase.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "suite/SuiteConstants.hpp"

#include <optional>

namespace zavora {

namespace fs = std::filesystem;

PackedKind PackedKindOf(std::string_view name) noexcept {
  std::string lower = LowerAscii(name);
  if (lower.empty() || lower == "." || lower == "..") return PackedKind::kNone;
  // Side files are ruled out before the extension checks, so "x.db-wal" never counts as a
  // database.
  for (std::string_view skipped : {"-wal", "-shm", "-journal", ".bak"})
    if (EndsWith(lower, skipped)) return PackedKind::kNone;
  if (lower == suite::kBackupConfigFile || lower == suite::kNotificationsFile) return PackedKind::kNone;
  if (EndsWith(lower, ".sqlite3") || EndsWith(lower, ".db")) return PackedKind::kDatabase;
  if (EndsWith(lower, ".json")) return PackedKind::kRecord;
  return PackedKind::kNone;
}

namespace {

// Only the value is escaped; member names are the fixed literals passed by this file.
void AppendMember(std::string &out, std::string_view name, std::string_view value) {
  out += '"';
  out += name;
  out += "\":\"";
  AppendJsonEscaped(out, value);
  out += '"';
}

}  // namespace

// The document is written as text rather than built as a JSON tree: the
// Base64 of a database is the bulk of it, and a tree would hold it twice more.
PackedArchive PackDataFolder(const fs::path &data_folder, const fs::path &scratch_folder,
                             const BackupIdentity &identity, const std::function<bool(const std::string &)> &only) {
  PackedArchive packed;
  std::string &out = packed.document;
  out += '{';
  AppendMember(out, "magic", kBackupMagic);
  out += ',';
  AppendMember(out, "appSlug", identity.app_slug);
  out += ',';
  AppendMember(out, "appName", identity.app_name);
  out += ',';
  AppendMember(out, "version", identity.version);
  out += ',';
  AppendMember(out, "createdAt", identity.created_at);
  out += ',';
  AppendMember(out, "machineId", identity.machine_id);
  out += ",\"files\":[";

  std::error_code error;
  fs::directory_iterator entries(data_folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry &entry = *entries;
    std::error_code type_error;
    if (entry.is_directory(type_error)) continue;
    std::string name = entry.path().filename().string();
    PackedKind kind = PackedKindOf(name);
    // The name filter runs once the kind is known. A kNone file is dropped at the next check
    // because its bytes stay nullopt.
    if (only && !only(name)) continue;
    std::optional<std::string> bytes;
    if (kind == PackedKind::kDatabase)
      bytes = SnapshotDatabase(entry.path(), scratch_folder);
    else if (kind == PackedKind::kRecord)
      bytes = ReadWholeFile(entry.path());
    if (!bytes) continue;

    // Commas follow the count of packed entries, so a skipped file leaves no stray separator.
    if (packed.files > 0) out += ',';
    out += '{';
    AppendMember(out, "name", name);
    out += ',';
    AppendMember(out, "kind", kind == PackedKind::kDatabase ? "sqlite" : "json");
    // The size and digest describe the raw bytes, which a restore decodes and compares against the
    // sha256 member.
    out += ",\"size\":" + std::to_string(bytes->size()) + ',';
    AppendMember(out, "sha256", Sha256Hex(*bytes));
    out += ",\"dataBase64\":\"";
    // Base64 text holds no quote or backslash, so it goes in without escaping.
    out += Base64Encode(*bytes);
    out += "\"}";
    ++packed.files;
  }
  out += "]}";
  return packed;
}

}  // namespace zavora
