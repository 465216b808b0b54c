#include "backup/BackupRestorer.hpp"

#include "common/HttpMessage.hpp"
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "backup/BackupCipher.hpp"
#include "backup/BackupDatabase.hpp"
#include "backup/BackupFiles.hpp"
#include "backup/BackupPacker.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "suite/SuiteConstants.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace zavora {

namespace fs = std::filesystem;

namespace {

BackupRestorer::Outcome Failure(int status, std::string_view message) { return {status, ErrorJson(message), {}}; }

// One archive entry that passed every check, ready to be written.
struct CheckedEntry {
  std::string name;
  bool database = false;
  std::string bytes;
};

}  // namespace

BackupRestorer::BackupRestorer(Setup setup) : setup_(std::move(setup)) {}

std::optional<std::string> BackupRestorer::RestorableName(std::string_view raw_name) {
  if (Contains(raw_name, "..")) return std::nullopt;
  std::size_t cut = raw_name.find_last_of("/\\");
  std::string name = Trim(cut == std::string_view::npos ? raw_name : raw_name.substr(cut + 1));
  if (name.empty() || !FileInFolder("data", name)) return std::nullopt;
  // SQLite's side files and ".bak" copies are never packed; written from an
  // archive they would pair a foreign journal with the live database.
  std::string lower = LowerAscii(name);
  for (std::string_view side : {"-wal", "-shm", "-journal", ".bak"})
    if (EndsWith(lower, side)) return std::nullopt;
  return name;
}

namespace {

using Outcome = BackupRestorer::Outcome;

// The archive opened with `password` and parsed into `parsed` (an object);
// the failure's answer otherwise. The plaintext is freed before returning.
std::optional<Outcome> OpenArchive(std::string_view archive_bytes, std::string_view password, json::value &parsed) {
  BackupOpenResult opened = OpenBackup(archive_bytes, password);
  if (!opened.ok) return Failure(403, opened.error);
  std::optional<json::value> document = ParseJson(opened.plaintext);
  opened.plaintext.clear();
  opened.plaintext.shrink_to_fit();
  if (!document || !document->is_object()) return Failure(422, kBackupNotValid);
  parsed = std::move(*document);
  return std::nullopt;
}

// Whether the archive is one this program wrote, for this program; the
// failure's answer otherwise.
std::optional<Outcome> CheckArchive(const json::object &archive, const std::string &app_slug) {
  const json::value *magic = JsonMember(archive, "magic");
  if (!magic || !magic->is_string() || magic->get_string() != kBackupMagic)
    return Failure(422, "Unsupported backup archive version.");
  std::string archive_slug = LowerAscii(Trim(JsonString(archive, "appSlug")));
  if (!archive_slug.empty() && archive_slug != app_slug)
    return Failure(422, "This backup belongs to '" + archive_slug + "' and cannot be restored into '" + app_slug +
                            "'.");
  return std::nullopt;
}

// The archive opened, parsed and found to be this application's, with its
// `files` array (`files` set); the failure's answer otherwise.
std::optional<Outcome> OpenCheckedArchive(std::string_view archive_bytes, std::string_view password,
                                          const std::string &app_slug, json::value &parsed,
                                          const json::array *&files) {
  if (std::optional<Outcome> failure = OpenArchive(archive_bytes, password, parsed)) return failure;
  if (std::optional<Outcome> failure = CheckArchive(parsed.get_object(), app_slug)) return failure;
  files = JsonArray(parsed.get_object(), "files");
  if (!files) return Failure(422, "Backup archive contains no restorable files.");
  return std::nullopt;
}

// The name an entry is restored under and whether it is a database; nullopt
// for an entry that is never restored (no name, "..", a side file, the
// backup configuration, neither a database nor a record file).
struct RestoredEntry {
  std::string name;
  bool database = false;
};
std::optional<RestoredEntry> RestoredEntryOf(const json::object &file) {
  std::optional<std::string> name = BackupRestorer::RestorableName(JsonString(file, "name"));
  if (!name) return std::nullopt;
  std::string lower = LowerAscii(*name);
  if (lower == suite::kBackupConfigFile) return std::nullopt;
  const bool database = LowerAscii(Trim(JsonString(file, "kind"))) == "sqlite" || EndsWith(lower, ".sqlite3") ||
                        EndsWith(lower, ".db");
  if (!database && !EndsWith(lower, ".json")) return std::nullopt;
  return RestoredEntry{std::move(*name), database};
}

// The entries to restore, each checked (name, encoding, digest, database
// header) before anything is written; the failure's answer for the first
// damaged one. Entries that are never restored are skipped.
std::optional<Outcome> CheckEntries(const json::array &files, std::vector<CheckedEntry> &entries) {
  for (const json::value &element : files) {
    if (!element.is_object()) continue;
    const json::object &file = element.get_object();
    std::optional<std::string> name = BackupRestorer::RestorableName(JsonString(file, "name"));
    if (!name) continue;
    std::optional<std::string> bytes = Base64Decode(JsonString(file, "dataBase64"));
    if (!bytes) return Failure(422, "This backup file appears damaged (" + *name + ").");
    std::string digest = LowerAscii(Trim(JsonString(file, "sha256")));
    if (!digest.empty() && digest != Sha256Hex(*bytes))
      return Failure(422, "Backup file appears damaged or incomplete (" + *name + ").");

    std::optional<RestoredEntry> restored = RestoredEntryOf(file);
    if (!restored) continue;
    CheckedEntry entry;
    entry.database = restored->database;
    if (entry.database)
      if (std::optional<std::string_view> problem = CheckDatabaseBytes(*bytes))
        return Failure(500, "Could not restore your records (" + *name + "): " + std::string(*problem));
    entry.name = std::move(*name);
    entry.bytes = std::move(*bytes);
    entries.push_back(std::move(entry));
  }
  return std::nullopt;
}

// Writes the checked entries into the data folder under the manager lock
// (when given), after the way back was kept (Setup::before_write), counting
// the files restored; a database that cannot be
// merged stops it with the failure's answer. Each entry's bytes are freed
// once written.
std::optional<Outcome> WriteEntries(const BackupRestorer::Setup &setup, std::vector<CheckedEntry> &entries,
                                    int &restored, std::string &before_restore_file) {
  std::unique_lock<std::recursive_mutex> guard;
  if (setup.lock) guard = std::unique_lock<std::recursive_mutex>(*setup.lock);
  std::error_code ignored;
  fs::create_directories(setup.data_folder, ignored);
  if (setup.before_write) {
    std::vector<std::string> names;
    for (const CheckedEntry &entry : entries) names.push_back(entry.name);
    try {
      before_restore_file = setup.before_write(names);
    } catch (const std::exception &e) {
      return Failure(500, "Your records could not be kept before the restore, so nothing was restored: " +
                              std::string(e.what()));
    }
  }
  for (CheckedEntry &entry : entries) {
    fs::path target = setup.data_folder / entry.name;
    if (entry.database) {
      DatabaseRestoreResult result = RestoreDatabase(target, setup.scratch_folder, entry.bytes);
      if (!result.ok) return Failure(500, "Could not restore your records (" + entry.name + "): " + result.error);
      ++restored;
    } else if (ReplaceFile(target, entry.bytes).ok) {
      ++restored;
    }
    std::string().swap(entry.bytes);
  }
  return std::nullopt;
}

// The answer and the notice of a restore that wrote `restored` files.
Outcome Restored(const json::object &archive, int restored, const std::string &before_restore_file) {
  std::string created_at = JsonString(archive, "createdAt");
  Outcome outcome;
  outcome.notice = Format("Restored %d record file(s) from backup taken %s.", restored,
                          created_at.empty() ? "earlier" : created_at.c_str());
  std::string body = "{\"ok\":true,\"restoredFiles\":" + std::to_string(restored);
  body += ",\"backupCreatedAt\":" + JsonQuote(created_at);
  body += ",\"backupVersion\":" + JsonQuote(JsonString(archive, "version"));
  body += ",\"message\":" +
          JsonQuote("Backup (" + (created_at.empty() ? std::string("saved") : created_at) + ") restored safely!");
  if (!before_restore_file.empty()) body += ",\"beforeRestoreFile\":" + JsonQuote(ToValidUtf8(before_restore_file));
  body += "}";
  outcome.body = std::move(body);
  return outcome;
}

}  // namespace

BackupRestorer::Outcome BackupRestorer::Restore(std::string_view archive_bytes, std::string_view password) const {
  try {
    json::value parsed;
    const json::array *files = nullptr;
    if (std::optional<Outcome> failure = OpenCheckedArchive(archive_bytes, password, setup_.app_slug, parsed, files))
      return *failure;
    const json::object &archive = parsed.get_object();
    // Every check before anything is written.
    std::vector<CheckedEntry> entries;
    if (std::optional<Outcome> failure = CheckEntries(*files, entries)) return *failure;
    int restored = 0;
    std::string before_restore_file;
    if (std::optional<Outcome> failure = WriteEntries(setup_, entries, restored, before_restore_file))
      return *failure;
    return Restored(archive, restored, before_restore_file);
  } catch (const std::exception &e) {
    return Failure(500, e.what());
  }
}

BackupRestorer::Outcome BackupRestorer::Contents(std::string_view archive_bytes, std::string_view password) const {
  try {
    json::value parsed;
    const json::array *files = nullptr;
    if (std::optional<Outcome> failure = OpenCheckedArchive(archive_bytes, password, setup_.app_slug, parsed, files))
      return *failure;
    const json::object &archive = parsed.get_object();
    json::array listed;
    for (const json::value &element : *files) {
      if (!element.is_object()) continue;
      const json::object &file = element.get_object();
      std::optional<RestoredEntry> restored = RestoredEntryOf(file);
      if (!restored) continue;
      // The Base64 text's length gives the size without decoding it.
      const json::value *data = JsonMember(file, "dataBase64");
      const std::size_t encoded = data && data->is_string() ? data->get_string().size() : 0;
      json::object entry;
      entry["name"] = ToValidUtf8(restored->name);
      entry["kind"] = restored->database ? "database" : "record";
      entry["sizeBytes"] = std::int64_t(encoded / 4 * 3);
      listed.push_back(std::move(entry));
    }
    json::object answer;
    answer["ok"] = true;
    answer["backupCreatedAt"] = ToValidUtf8(JsonString(archive, "createdAt"));
    answer["appName"] = ToValidUtf8(JsonString(archive, "appName"));
    answer["files"] = std::move(listed);
    return {200, ToJson(answer), {}};
  } catch (const std::exception &e) {
    return Failure(500, e.what());
  }
}

}  // namespace zavora
