/*
 * Tests two things: packing a data folder into an archive document, and restoring sealed archives
 * back into that folder. Document builds hand-made archive JSON whose entries can carry a wrong
 * digest or wrong Base64. The BackupRestore fixture keeps the station database open through the
 * store and points a restorer at the same folder, giving it the fixture's recursive mutex. Every
 * archive goes through SealBackup before Restore, so each restore also goes through decryption.
 * Failing cases check the exact error and status and that the folder is unchanged; passing cases
 * check the restored contents.
 */
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "store/TRadioDB.hpp"
#include "backup/BackupCipher.hpp"
#include "backup/BackupDatabase.hpp"
#include "backup/BackupPacker.hpp"
#include "backup/BackupRestorer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Identity written into archives packed here. Its machine id and creation time come back in the
// packed document and in the restore reply and notice.
const BackupIdentity kIdentity{"zavora-radio", "Zavora Radio: Live FM & World", "1.2.0", "2026-12-14 08:30:00",
                               "ZVM-0123456789AB"};

// One file entry of a hand-made archive.
struct Entry {
  std::string name;
  std::string kind;
  std::string bytes;
  std::string sha256 = "auto";  // "auto": the digest of the bytes
  std::string base64 = "auto";  // "auto": the Base64 of the bytes
};

// Builds archive JSON with the members in the same order a pack writes them. The slug defaults to
// this application's. A caller can pass another slug, such as a padded mixed-case one, which the
// restorer trims and lowercases before comparing.
json::object Document(const std::vector<Entry> &entries, std::string slug = "zavora-radio") {
  json::array files;
  for (const Entry &entry : entries)
    files.push_back(json::object{{"name", entry.name},
                                 {"kind", entry.kind},
                                 {"size", entry.bytes.size()},
                                 {"sha256", entry.sha256 == "auto" ? Sha256Hex(entry.bytes) : entry.sha256},
                                 {"dataBase64", entry.base64 == "auto" ? Base64Encode(entry.bytes) : entry.base64}});
  json::object document{{"magic", "ZAVORA_BACKUP_ARCHIVE_V1"}, {"appSlug", slug}, {"appName", "Zavora Radio"},
                        {"version", "1.2.0"}, {"createdAt", "2026-12-01 10:00:00"}, {"machineId", "ZVM-X"}};
  // Added after construction so that files is the last member, after the identity fields.
  document["files"] = std::move(files);
  return document;
}

// The station database open in the store, record files beside it, and the
// restorer of that data folder.
class BackupRestore : public ::testing::Test {
 protected:
  // Members are built in declaration order. dir_ comes before data_ and scratch_, and lock_ comes
  // before restorer_, which takes its address. The store is made last, in the body, after the
  // scratch folder exists.
  BackupRestore()
      : data_(dir_.Path() / "data"), scratch_(dir_.Path() / "updates"),
        restorer_({data_, scratch_, "zavora-radio", &lock_, {}}) {
    fs::create_directories(scratch_);
    // The store opens the station database file in the data folder. Restores then run against a
    // connection that stays open the whole test.
    store_ = std::make_unique<TRadioDB>(data_ / "zavora_radio.sqlite3", dir_.Path());
  }

  void Write(const std::string &name, const std::string &text) { WriteFileAtomically(data_ / name, text); }
  // A missing file reads as "<missing>", so a failed comparison shows that text instead of an
  // empty optional.
  std::string Read(const std::string &name) { return ReadWholeFile(data_ / name).value_or("<missing>"); }
  // Every file of the data folder and its bytes.
  std::map<std::string, std::string> Contents() {
    // Only top-level regular files are collected, so files inside subfolders such as media are
    // never compared.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(data_))
      if (entry.is_regular_file()) files[entry.path().filename().string()] = Read(entry.path().filename().string());
    return files;
  }
  BackupRestorer::Outcome Restore(const json::object &document, const std::string &password = "pass") {
    // The archive is always sealed with "pass". The password argument only changes what Restore is
    // asked to open it with.
    return restorer_.Restore(SealBackup(ToJson(document), "pass"), password);
  }
  // Snapshots the live database into scratch_, giving the same bytes a real pack would carry.
  std::string ValidDatabase() { return SnapshotDatabase(data_ / "zavora_radio.sqlite3", scratch_).value(); }

  TempDir dir_;
  fs::path data_, scratch_;
  std::recursive_mutex lock_;
  BackupRestorer restorer_;
  std::unique_ptr<TRadioDB> store_;
};

}  // namespace

// Only the file name decides the kind. Names ending in sqlite3 or db, in any case, are databases,
// and .json files are records. SQLite side files, .bak copies, temporary copies, the backup
// configuration and the notifications list are all excluded, whatever their ending.
TEST(BackupPacker, KindsByName) {
  struct Case {
    const char *name;
    PackedKind kind;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"zavora_radio.sqlite3", PackedKind::kDatabase},
           {"Other.DB", PackedKind::kDatabase},
           {"zavora_business.json", PackedKind::kRecord},
           {"zavora_radio.sqlite3-wal", PackedKind::kNone},
           {"zavora_radio.sqlite3-shm", PackedKind::kNone},
           {"zavora_radio.sqlite3-journal", PackedKind::kNone},
           {"zavora_radio.sqlite3.pre_restore.bak", PackedKind::kNone},
           {"old.json.bak", PackedKind::kNone},
           {"ZAVORA_BACKUP_CONFIG.json", PackedKind::kNone},
           {"zavora_notifications.json", PackedKind::kNone},
           {"notes.txt", PackedKind::kNone},
           {"zavora_business.json.tmp-a1b2", PackedKind::kNone},
       })
    EXPECT_EQ(c.kind, PackedKindOf(c.name)) << c.name;
}

// A real data folder, the database in use: databases go in as snapshots,
// record files as they are, and nothing else.
TEST_F(BackupRestore, PacksTheDataFolder) {
  // One database section and one record file qualify. The configuration, notifications, text file,
  // .bak file and nested media file must all stay out, which the count of 2 below checks.
  store_->PutSection("recent", "[\"st_ke_001\"]");
  Write("zavora_business.json", "{\"name\":\"Kiosk\"}");
  Write("zavora_backup_config.json", "{\"passphrase\":\"x\"}");
  Write("zavora_notifications.json", "[]");
  Write("notes.txt", "text");
  Write("zavora_radio.sqlite3.pre_restore.bak", "old");
  fs::create_directories(data_ / "media");
  WriteFileAtomically(data_ / "media" / "inside.json", "{}");

  PackedArchive packed = PackDataFolder(data_, scratch_, kIdentity);
  std::optional<json::value> parsed = ParseJson(packed.document);
  ASSERT_TRUE(parsed && parsed->is_object());
  const json::object &document = parsed->get_object();
  std::vector<std::string> members;
  for (const auto &member : document) members.push_back(member.key());
  // Member order is part of the format: identity fields first, files last.
  EXPECT_EQ((std::vector<std::string>{"magic", "appSlug", "appName", "version", "createdAt", "machineId", "files"}),
            members);
  EXPECT_EQ("ZVM-0123456789AB", JsonString(document, "machineId"));
  EXPECT_EQ(2, packed.files);

  std::map<std::string, json::object> entries;
  for (const json::value &file : *JsonArray(document, "files")) {
    const json::object &entry = file.as_object();
    std::vector<std::string> keys;
    for (const auto &member : entry) keys.push_back(member.key());
    EXPECT_EQ((std::vector<std::string>{"name", "kind", "size", "sha256", "dataBase64"}), keys);
    // Each entry must be self-consistent: the decoded bytes hash to its sha256, and their length
    // equals its size.
    std::string bytes = Base64Decode(JsonString(entry, "dataBase64")).value();
    EXPECT_EQ(Sha256Hex(bytes), JsonString(entry, "sha256"));
    EXPECT_EQ(std::int64_t(bytes.size()), JsonInt(entry, "size"));
    entries[JsonString(entry, "name")] = entry;
  }
  ASSERT_EQ(1u, entries.count("zavora_radio.sqlite3"));
  ASSERT_EQ(1u, entries.count("zavora_business.json"));
  EXPECT_EQ("sqlite", JsonString(entries["zavora_radio.sqlite3"], "kind"));
  EXPECT_EQ("json", JsonString(entries["zavora_business.json"], "kind"));
  // Database snapshots taken into scratch_ during packing are removed once they are packed.
  EXPECT_TRUE(fs::is_empty(scratch_));

  // A folder that does not exist packs to an empty files array rather than failing.
  PackedArchive empty = PackDataFolder(dir_.Path() / "no-such-folder", scratch_, kIdentity);
  EXPECT_EQ(0, empty.files);
  EXPECT_EQ(0u, ParseJson(empty.document)->as_object().at("files").as_array().size());
}

// Pack, change everything, restore: record files and the station database
// come back while the store keeps its connection; the configuration stays.
TEST_F(BackupRestore, RoundTripWithTheStoreInUse) {
  store_->PutSection("favorites", "[\"st_ke_001\",\"st_ke_002\"]");
  Write("zavora_business.json", "{\"name\":\"Kiosk\"}");
  Write("zavora_backup_config.json", "{\"keepCount\":5}");
  // Sealed from the first state. The changes that follow include the backup configuration, which
  // the restore must leave as changed.
  std::string archive = SealBackup(PackDataFolder(data_, scratch_, kIdentity).document, "pass word");

  store_->PutSection("favorites", "[]");
  Write("zavora_business.json", "{\"name\":\"Changed\"}");
  Write("zavora_backup_config.json", "{\"keepCount\":9}");

  BackupRestorer::Outcome outcome = restorer_.Restore(archive, "pass word");
  ASSERT_EQ(200, outcome.status) << outcome.body;
  // restoredFiles is 2: the database and the one record file. The configuration file was packed
  // but is not counted.
  EXPECT_EQ("{\"ok\":true,\"restoredFiles\":2,\"backupCreatedAt\":\"2026-12-14 08:30:00\",\"backupVersion\":\"1.2.0\","
            "\"message\":\"Backup (2026-12-14 08:30:00) restored safely!\"}",
            outcome.body);
  EXPECT_EQ("Restored 2 record file(s) from backup taken 2026-12-14 08:30:00.", outcome.notice);
  // Read through the store's existing connection, so the restored database is visible without
  // reopening it.
  EXPECT_EQ("[\"st_ke_001\",\"st_ke_002\"]", store_->GetSection("favorites", ""));
  EXPECT_EQ("{\"name\":\"Kiosk\"}", Read("zavora_business.json"));
  EXPECT_EQ("{\"keepCount\":9}", Read("zavora_backup_config.json"));
  // The restore keeps the replaced database as a pre_restore.bak file beside it.
  EXPECT_TRUE(fs::exists(data_ / "zavora_radio.sqlite3.pre_restore.bak"));
  // Writing after the restore shows the store's connection still works.
  store_->PutSection("favorites", "[\"later\"]");
  EXPECT_EQ("[\"later\"]", store_->GetSection("favorites", ""));
}

// Every bad archive gets its answer, and the data folder is exactly as it was
// (a record file ahead of the bad entry is not written either).
TEST_F(BackupRestore, BadArchivesChangeNothing) {
  Write("zavora_business.json", "{\"name\":\"Live\"}");
  const Entry good_record{"zavora_business.json", "json", "{\"name\":\"From archive\"}"};
  // A real snapshot, used below cut to its first 99 bytes for the incomplete-database case.
  const std::string database = ValidDatabase();
  json::object wrong_magic = Document({good_record});
  wrong_magic["magic"] = "ZAVORA_BACKUP_ARCHIVE_V2";
  json::object files_not_array = Document({});
  files_not_array["files"] = "none";

  struct Case {
    const char *label;
    std::string archive;  // sealed with "pass"
    int status;
    std::string error;
  };
  auto sealed = [](const json::object &document) { return SealBackup(ToJson(document), "pass"); };
  // Statuses follow the stage that fails. 403 means the container or password failed, 422 a
  // malformed document or damaged entry, and 500 a database that could not be written. Each
  // entry-level case puts the good record first, so a partial write would show up in Contents. The
  // "database not SQLite" entry is typed json, yet its .db name still makes it a database.
  const std::vector<Case> cases = {
      {"wrong password", SealBackup(ToJson(Document({good_record})), "other"), 403,
       "Incorrect backup password or damaged backup file."},
      {"not a container", "hello", 403, "This file is not a valid Zavora backup copy."},
      {"plaintext not JSON", SealBackup("not json", "pass"), 422, "This file is not a valid Zavora backup copy."},
      {"plaintext an array", SealBackup("[1,2]", "pass"), 422, "This file is not a valid Zavora backup copy."},
      {"wrong magic", sealed(wrong_magic), 422, "Unsupported backup archive version."},
      {"another application", sealed(Document({good_record}, " Zavora-Shop ")), 422,
       "This backup belongs to 'zavora-shop' and cannot be restored into 'zavora-radio'."},
      {"files not an array", sealed(files_not_array), 422, "Backup archive contains no restorable files."},
      {"data not Base64", sealed(Document({good_record, {"zavora_tickets.json", "json", "[]", "auto", "%%%"}})), 422,
       "This backup file appears damaged (zavora_tickets.json)."},
      {"digest differs", sealed(Document({good_record, {"zavora_tickets.json", "json", "[]", std::string(64, 'a')}})),
       422, "Backup file appears damaged or incomplete (zavora_tickets.json)."},
      {"database of 99 bytes", sealed(Document({good_record, {"zavora_radio.sqlite3", "sqlite", database.substr(0, 99)}})),
       500, "Could not restore your records (zavora_radio.sqlite3): Backup copy appears incomplete."},
      {"database not SQLite", sealed(Document({good_record, {"stations.db", "json", std::string(500, 'q')}})), 500,
       "Could not restore your records (stations.db): Backup copy could not be opened."},
  };
  // Taken once before any case. Every case must leave the folder byte for byte as it is here.
  const auto before = Contents();
  for (const Case &c : cases) {
    BackupRestorer::Outcome outcome = restorer_.Restore(c.archive, "pass");
    EXPECT_EQ(c.status, outcome.status) << c.label;
    EXPECT_EQ(c.error, JsonString(ParseObjectOrEmpty(outcome.body), "error")) << c.label;
    // The default of true means a body with no ok member fails this check.
    EXPECT_FALSE(JsonBool(ParseObjectOrEmpty(outcome.body), "ok", true)) << c.label;
    EXPECT_TRUE(outcome.notice.empty()) << c.label;
    EXPECT_EQ(before, Contents()) << c.label;
  }
}

// Entry names from the archive never leave the data folder: folder parts are
// cut off, ".." entries and SQLite's side files are skipped, the backup
// configuration is never restored, and unknown kinds are left alone.
TEST_F(BackupRestore, EntryNamesStayInTheDataFolder) {
  Write("zavora_backup_config.json", "{\"keepCount\":9}");
  // Of these nine entries only the absolute path and the nested one are written, each under the
  // last part of its name. The rest are skipped: parent references, configuration names in any
  // case, the SQLite side file, the unknown text kind and the blank name.
  json::object document = Document({
      {"../escape.json", "json", "{\"escaped\":true}"},
      {"..", "json", "{}"},
      {"/etc/zavora_abs.json", "json", "{\"abs\":1}"},
      {"sub\\dir/zavora_nested.json", "json", "{\"nested\":1}"},
      {"zavora_backup_config.json", "json", "{\"keepCount\":3}"},
      {"ZAVORA_BACKUP_CONFIG.JSON", "json", "{\"keepCount\":4}"},
      {"zavora_radio.sqlite3-wal", "sqlite", std::string(200, 'w')},
      {"readme.txt", "text", "hello"},
      {"  ", "json", "{}"},
  });
  document.erase("appSlug");  // an archive without a slug is accepted
  // Without createdAt, the message says "saved" and the notice says "earlier".
  document.erase("createdAt");
  BackupRestorer::Outcome outcome = Restore(document);
  ASSERT_EQ(200, outcome.status) << outcome.body;
  EXPECT_EQ(2, JsonInt(ParseObjectOrEmpty(outcome.body), "restoredFiles"));
  EXPECT_EQ("Backup (saved) restored safely!", JsonString(ParseObjectOrEmpty(outcome.body), "message"));
  EXPECT_EQ("Restored 2 record file(s) from backup taken earlier.", outcome.notice);
  EXPECT_EQ("{\"abs\":1}", Read("zavora_abs.json"));
  EXPECT_EQ("{\"nested\":1}", Read("zavora_nested.json"));
  EXPECT_EQ("{\"keepCount\":9}", Read("zavora_backup_config.json"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "escape.json"));
  EXPECT_FALSE(fs::exists(data_ / "escape.json"));
  EXPECT_FALSE(fs::exists(data_ / "readme.txt"));
  // The archive's side file is not written: what is on disk, or "<missing>", differs from the
  // archive's bytes.
  EXPECT_NE(std::string(200, 'w'), Read("zavora_radio.sqlite3-wal"));
}
