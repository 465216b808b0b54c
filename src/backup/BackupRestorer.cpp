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

BackupRestorer::Outcome BackupRestorer::Restore(std::string_view archive_bytes, std::string_view password) const {
  try {
    BackupOpenResult opened = OpenBackup(archive_bytes, password);
    if (!opened.ok) return Failure(403, opened.error);

    std::optional<json::value> parsed = ParseJson(opened.plaintext);
    opened.plaintext.clear();
    opened.plaintext.shrink_to_fit();
    if (!parsed || !parsed->is_object()) return Failure(422, kBackupNotValid);
    const json::object &archive = parsed->get_object();

    const json::value *magic = JsonMember(archive, "magic");
    if (!magic || !magic->is_string() || magic->get_string() != kBackupMagic)
      return Failure(422, "Unsupported backup archive version.");
    std::string archive_slug = LowerAscii(Trim(JsonString(archive, "appSlug")));
    if (!archive_slug.empty() && archive_slug != setup_.app_slug)
      return Failure(422, "This backup belongs to '" + archive_slug + "' and cannot be restored into '" +
                              setup_.app_slug + "'.");
    const json::array *files = JsonArray(archive, "files");
    if (!files) return Failure(422, "Backup archive contains no restorable files.");

    // Every check before anything is written.
    std::vector<CheckedEntry> entries;
    for (const json::value &element : *files) {
      if (!element.is_object()) continue;
      const json::object &file = element.get_object();
      std::optional<std::string> name = RestorableName(JsonString(file, "name"));
      if (!name) continue;
      std::optional<std::string> bytes = Base64Decode(JsonString(file, "dataBase64"));
      if (!bytes) return Failure(422, "This backup file appears damaged (" + *name + ").");
      std::string digest = LowerAscii(Trim(JsonString(file, "sha256")));
      if (!digest.empty() && digest != Sha256Hex(*bytes))
        return Failure(422, "Backup file appears damaged or incomplete (" + *name + ").");

      std::string lower = LowerAscii(*name);
      if (lower == suite::kBackupConfigFile) continue;
      CheckedEntry entry;
      entry.database = LowerAscii(Trim(JsonString(file, "kind"))) == "sqlite" || EndsWith(lower, ".sqlite3") ||
                       EndsWith(lower, ".db");
      if (!entry.database && !EndsWith(lower, ".json")) continue;
      if (entry.database)
        if (std::optional<std::string_view> problem = CheckDatabaseBytes(*bytes))
          return Failure(500, "Could not restore your records (" + *name + "): " + std::string(*problem));
      entry.name = std::move(*name);
      entry.bytes = std::move(*bytes);
      entries.push_back(std::move(entry));
    }

    int restored = 0;
    {
      std::unique_lock<std::recursive_mutex> guard;
      if (setup_.lock) guard = std::unique_lock<std::recursive_mutex>(*setup_.lock);
      std::error_code ignored;
      fs::create_directories(setup_.data_folder, ignored);
      for (CheckedEntry &entry : entries) {
        fs::path target = setup_.data_folder / entry.name;
        if (entry.database) {
          DatabaseRestoreResult result = RestoreDatabase(target, setup_.scratch_folder, entry.bytes);
          if (!result.ok)
            return Failure(500, "Could not restore your records (" + entry.name + "): " + result.error);
          ++restored;
        } else if (ReplaceFile(target, entry.bytes).ok) {
          ++restored;
        }
        std::string().swap(entry.bytes);
      }
    }

    std::string created_at = JsonString(archive, "createdAt");
    Outcome outcome;
    outcome.notice = Format("Restored %d record file(s) from backup taken %s.", restored,
                            created_at.empty() ? "earlier" : created_at.c_str());
    std::string body = "{\"ok\":true,\"restoredFiles\":" + std::to_string(restored);
    body += ",\"backupCreatedAt\":" + JsonQuote(created_at);
    body += ",\"backupVersion\":" + JsonQuote(JsonString(archive, "version"));
    body += ",\"message\":" +
            JsonQuote("Backup (" + (created_at.empty() ? std::string("saved") : created_at) + ") restored safely!");
    body += "}";
    outcome.body = std::move(body);
    return outcome;
  } catch (const std::exception &e) {
    return Failure(500, e.what());
  }
}

}  // namespace zavora
