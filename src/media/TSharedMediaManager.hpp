#pragma once

#include "common/HttpMessage.hpp"
#include "common/RouteTable.hpp"
#include "media/IconCache.hpp"
#include "media/LiveRecorder.hpp"
#include "media/MusicLibrary.hpp"
#include "media/OfflineFiles.hpp"
#include "media/StreamRelay.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zavora {

// The media service: every route under "/api/media/". Owns the media folder
// ("data/media") and the icon cache folder ("data/icon_cache") under the app
// directory, the local library's track ids and the one live recording.
// Its routes run on the API server's connection threads, any number at
// once; the library and the recorder each guard their own state, and no lock
// is held across a web transfer, a dialog or a file send.
class TSharedMediaManager {
 public:
  // Asks the user for a music folder; nullopt when cancelled.
  using FolderPicker = std::function<std::optional<std::string>()>;

  struct Options {
    FolderPicker pick_folder;  // empty: the desktop's folder dialog
    std::string home;          // empty: $HOME, for the default music folder
    RelayOptions relay = {};  // the stream relay's limits
  };

  // `data_root` holds the "data" folder (the app folder, or the user's data
  // folder of an installed package). Creates both folders (and "data") when
  // missing. Throws FileError when they cannot be created.
  explicit TSharedMediaManager(std::filesystem::path data_root);
  TSharedMediaManager(std::filesystem::path data_root, Options options);
  TSharedMediaManager(const TSharedMediaManager &) = delete;
  TSharedMediaManager &operator=(const TSharedMediaManager &) = delete;
  // Stops a running recording (its file kept when it holds 256 bytes or more)
  // and every relayed station, joining their threads.
  ~TSharedMediaManager();

  // Adds every route under "/api/media/"; other paths there answer 404
  // "Media action is not available.".
  void AddRoutes(RouteTable &routes);

  const std::filesystem::path &MediaDir() const noexcept { return media_dir_; }
  const std::filesystem::path &IconDir() const noexcept { return icon_dir_; }

 private:
  void ServeLocalTrack(const std::string &id, const HttpRequest &request, HttpResponse &response);
  void PickFolder(HttpResponse &response);
  void ScanFolder(const std::string &folder, HttpResponse &response);

  Options options_;
  std::filesystem::path media_dir_;
  std::filesystem::path icon_dir_;
  IconCache icons_;
  OfflineFiles offline_;
  MusicLibrary library_;
  LiveRecorder recorder_;
  StreamRelay relay_;
};

}  // namespace zavora
