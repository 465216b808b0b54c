#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The local music library: scans of folders that the user chooses, tags read
// from ID3v1, and the table from short track ids ("loc_" + number) to the
// files found. Ids are never reused and stay valid while the library lives;
// nothing is saved. Safe to use from any number of threads.
namespace zavora {

struct Id3v1Tag {
  std::string title;   // UTF-8
  std::string artist;  // UTF-8
  std::string album;   // UTF-8
};

// The title, artist and album of an ".mp3" file's ID3v1 tag (text in
// Windows-1252, converted to UTF-8); empty fields when there is no tag or
// the file cannot be read.
Id3v1Tag ReadId3v1(const std::filesystem::path &path);

// "$HOME/Music" when that folder exists, else "$HOME/Downloads" (not
// tested); `home` empty means the current user's home from the environment.
std::filesystem::path DefaultMusicFolder(const std::string &home = {});

class MusicLibrary {
 public:
  static constexpr int kMaxDepth = 4;        // the chosen folder is depth 0
  static constexpr int kMaxTracks = 800;     // per scan

  struct ScanResult {
    int count = 0;
    std::string tracks_json;  // a JSON array of track objects, in scan order
  };

  // Scans `folder` and its subfolders (nullopt when it is not a folder),
  // adding every audio file found to the id table. Holds `lock_` for the
  // whole scan, so two scans never mix their ids.
  std::optional<ScanResult> Scan(const std::filesystem::path &folder);

  // The file of a track id (case ignored), or nullopt.
  std::optional<std::filesystem::path> Find(const std::string &id) const;

 private:
  // Caller holds lock_.
  void ScanFolder(const std::filesystem::path &folder, int depth, ScanResult &result);

  mutable std::mutex lock_;  // guards tracks_ and next_track_no_
  std::map<std::string, std::filesystem::path> tracks_;  // lower-case id -> file
  std::int64_t next_track_no_ = 1;
};

}  // namespace zavora
