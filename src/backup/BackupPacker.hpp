#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zavora {

inline constexpr std::string_view kBackupMagic = "ZAVORA_BACKUP_ARCHIVE_V1";

// Who packed an archive: the top members of the archive document.
struct BackupIdentity {
  std::string app_slug;
  std::string app_name;
  std::string version;
  std::string created_at;  // local time "yyyy-mm-dd hh:nn:ss"
  std::string machine_id;
};

struct PackedArchive {
  std::string document;  // the archive document as compact JSON text (UTF-8)
  int files = 0;         // file entries in it
};

// Whether a file of the data folder travels in archives, by its name (case
// ignored): databases (".sqlite3", ".db") and record files (".json"), but
// never SQLite's side files ("-wal", "-shm", "-journal"), ".bak" copies, the
// backup configuration or the notification list.
enum class PackedKind { kNone, kDatabase, kRecord };
PackedKind PackedKindOf(std::string_view name) noexcept;

// Packs the files of `data_folder` (that folder only, in listing order) into
// the archive document: databases through a consistent snapshot made in
// `scratch_folder`, record files as they are. A file that cannot be read is
// left out; packing never fails as a whole (a missing folder gives an archive
// without files). Every packed file is held in memory.
// `only`, when given, picks the files by name (a restore's way back packs
// just what it will replace).
PackedArchive PackDataFolder(const std::filesystem::path &data_folder, const std::filesystem::path &scratch_folder,
                             const BackupIdentity &identity,
                             const std::function<bool(const std::string &name)> &only = {});

}  // namespace zavora
