/*
 * Scans a chosen folder tree for audio files, builds a JSON array describing each one, and records
 * every file under a fresh "loc_" id so that Find can return its path later. Scan checks the
 * folder, takes the lock and wraps the comma-separated objects that the recursive ScanFolder
 * appends in brackets. Each track's title, artist and album come from an ID3v1 tag when an ".mp3"
 * has one, otherwise from the file name and its folder. DefaultMusicFolder picks the home folder
 * from its argument, then HOME, then the password entry, then "/".
 */
#include "media/MusicLibrary.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "media/MediaText.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace zavora {

namespace {

// Used as the album and folder when a path has no last component, as for "/".
constexpr std::string_view kRootFolderName = "Music Library";
constexpr std::string_view kLocalArtist = "Local Artist";

// ID3v1 fields are fixed 30-byte slots padded with NULs: the text is cut at the first NUL, control
// bytes below 32 are dropped, and the rest is trimmed before conversion, so "Song\0\0\0" gives
// "Song".
std::string CleanTagField(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  std::string kept;
  for (char c : field)
    if (static_cast<unsigned char>(c) >= 32) kept += c;
  return Cp1252ToUtf8(Trim(kept));
}

// Strips trailing separators first: "/a/b/" has an empty filename, so the loop moves to "/a/b" and
// the name is "b". A root such as "/" has no relative path, so the loop stops and the name falls
// back to kRootFolderName.
std::string FolderName(const std::filesystem::path &folder) {
  std::filesystem::path clean = folder;
  while (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  std::string name = clean.filename().string();
  return name.empty() ? std::string(kRootFolderName) : name;
}

}  // namespace

Id3v1Tag ReadId3v1(const std::filesystem::path &path) {
  Id3v1Tag tag;
  // Any other extension gets the empty tag without the file being opened.
  if (LowerAscii(NameExtension(path.filename().string())) != ".mp3") return tag;
  std::uint64_t size = 0;
  auto fd = OpenForReading(path, &size);
  // The tag is the last 128 bytes of the file, so a shorter file cannot hold one.
  if (!fd || size < 128) return tag;
  char block[128];
  // pread reads at the offset without moving a file position, and a short read counts as no tag.
  if (::pread(fd->Get(), block, sizeof block, off_t(size - 128)) != 128) return tag;
  std::string_view bytes(block, sizeof block);
  if (bytes.substr(0, 3) != "TAG") return tag;
  // Layout after "TAG": title at bytes 3-32, artist at 33-62, album at 63-92; the year, comment
  // and genre after them are not read.
  tag.title = CleanTagField(bytes.substr(3, 30));
  tag.artist = CleanTagField(bytes.substr(33, 30));
  tag.album = CleanTagField(bytes.substr(63, 30));
  return tag;
}

std::filesystem::path DefaultMusicFolder(const std::string &home) {
  std::string base = home;
  // Only an empty `home` consults the environment: HOME when set and non-empty, else the password
  // entry of the current user, else "/".
  if (base.empty()) {
    const char *env = std::getenv("HOME");
    if (env && *env) {
      base = env;
    } else if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir) {
      base = user->pw_dir;
    } else {
      base = "/";
    }
  }
  std::filesystem::path music = std::filesystem::path(base) / "Music";
  std::error_code error;
  // The error_code overload keeps is_directory from throwing; an error counts as "not a folder",
  // and the Downloads path is returned without being checked.
  if (std::filesystem::is_directory(music, error)) return music;
  return std::filesystem::path(base) / "Downloads";
}

std::optional<MusicLibrary::ScanResult> MusicLibrary::Scan(const std::filesystem::path &folder) {
  std::error_code error;
  // Checked before locking, so an invalid folder returns without touching the id table.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  ScanResult result;
  // ScanFolder appends objects separated by commas; with no tracks found the answer is "[]".
  result.tracks_json = "[";
  ScanFolder(folder, 0, result);
  result.tracks_json += "]";
  return result;
}

std::optional<std::filesystem::path> MusicLibrary::Find(const std::string &id) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Ids are stored lower-cased, so "LOC_3" finds the file stored as "loc_3".
  auto it = tracks_.find(LowerAscii(id));
  if (it == tracks_.end()) return std::nullopt;
  return it->second;
}

void MusicLibrary::ScanFolder(const std::filesystem::path &folder, int depth, ScanResult &result) {
  // Depths 0 to kMaxDepth are scanned; deeper folders and any call after the track limit is
  // reached add nothing.
  if (depth > kMaxDepth || result.count >= kMaxTracks) return;
  const std::string folder_name = FolderName(folder);
  std::error_code error;
  // skip_permission_denied gives an unreadable folder no entries instead of an error; any other
  // failure to open it returns silently, keeping what earlier folders added.
  std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
  if (error) return;
  // An error while advancing ends this folder only; the caller's loop goes on with its next entry.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::filesystem::directory_entry &entry = *it;
    const std::string name = entry.path().filename().string();
    // Hidden names are skipped, folders as well as files.
    if (name.empty() || name[0] == '.') continue;
    std::error_code kind_error;
    // When the kind cannot be read the entry is treated as a file and still has to pass the
    // extension check.
    if (entry.is_directory(kind_error)) {
      ScanFolder(entry.path(), depth + 1, result);
      continue;
    }
    const std::string ext = LowerAscii(NameExtension(name));
    if (!IsAudioExt(ext)) continue;
    // Checked again here because a recursive call may have filled the limit.
    if (result.count >= kMaxTracks) return;

    Id3v1Tag tag = ReadId3v1(entry.path());
    std::string title = tag.title;
    std::string artist = tag.artist;
    std::string album = tag.album;
    if (title.empty()) {
      // Example: "Band - Song.mp3" gives the stem "Band - Song", dash 4, artist "Band" (only when
      // the tag had none) and title "Song"; "my_song.ogg" gives the title "my song". A stem that
      // begins with " - " has dash 0 and takes the underscore branch.
      std::string stem = name.substr(0, name.size() - ext.size());
      size_t dash = stem.find(" - ");
      if (dash != std::string::npos && dash >= 1) {
        if (artist.empty()) artist = Trim(std::string_view(stem).substr(0, dash));
        title = Trim(std::string_view(stem).substr(dash + 3));
      } else {
        title = ReplaceAll(stem, "_", " ");
      }
    }
    if (artist.empty()) artist = kLocalArtist;
    if (album.empty()) album = folder_name;

    // A size that cannot be read is reported as 0.
    std::uint64_t size = entry.file_size(kind_error);
    if (kind_error) size = 0;
    // The counter is never reset and tracks_ is never cleared, so a rescan gives the same file a
    // new id while its old id still resolves.
    const std::string id = "loc_" + std::to_string(next_track_no_++);
    tracks_[LowerAscii(id)] = entry.path();

    // The comma goes before every object but the first, which relies on count matching the objects
    // already appended.
    if (result.count > 0) result.tracks_json += ",";
    result.tracks_json += "{\"id\":" + JsonQuote(id) + ",\"title\":" + JsonQuote(title) +
                          ",\"artist\":" + JsonQuote(artist) + ",\"album\":" + JsonQuote(album) +
                          ",\"folder\":" + JsonQuote(folder_name) + ",\"fileName\":" + JsonQuote(name) +
                          ",\"sizeBytes\":" + std::to_string(size) + ",\"ext\":" + JsonQuote(ext.substr(1)) +
                          ",\"localUrl\":" + JsonQuote(std::string(kMediaLocalRoute) + id) +
                          ",\"source\":\"device\"}";
    ++result.count;
  }
}

}  // namespace zavora
