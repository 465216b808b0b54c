#pragma once

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace zavora {

// Answers a file of the ui folder: 200 with the type and a cache lifetime of a
// day for fonts and images ("no-cache" otherwise), the file streamed from
// disk; 404 "Not found" without other headers when the file is missing.
void ServeFile(HttpResponse &response, const std::filesystem::path &file, std::string_view content_type);

// The content type the ui folder's files of that extension (".css", case
// ignored) are served with; nullopt for a type that is not served.
std::optional<std::string_view> UiContentType(std::string_view extension) noexcept;

// The file of `ui_dir` that a request path ("/js/player.js", not decoded)
// names: each segment percent-decoded and confined by FileInFolder, so "..",
// empty segments (absolute paths, "//"), encoded separators, backslashes and
// NUL bytes give nullopt. No file system access.
std::optional<std::filesystem::path> UiFileOfPath(const std::filesystem::path &ui_dir, std::string_view path);

// Answers GET of any file under the ui folder by its path, as ServeFile does,
// when the path names a regular file of a served type. False otherwise, with
// `response` untouched: the caller answers (the JSON 404).
bool ServeUiFile(const std::filesystem::path &ui_dir, std::string_view path, HttpResponse &response);

// Station id → data URI, read once from ui/station_icons.json; read-only
// afterwards, so any number of threads may serve icons at once.
class StationIconMap {
 public:
  // A missing, empty or malformed file leaves the map empty, silently.
  void Load(const std::filesystem::path &file);
  // Answers the icon of `id`; false when there is none to give.
  bool Serve(std::string_view id, HttpResponse &response) const;
  bool Empty() const noexcept { return !map_ || map_->empty(); }

 private:
  std::optional<json::object> map_;
};

// The page and its files: the application icon ("/favicon.ico",
// "/app-icon.ico"), the page ("/", "/index.html"), the icon font, the
// catalogue's station icons ("/api/station-icon/<id>") and, for paths no route
// serves, any file of the ui folder (ServeUiFile). Read-only after
// construction.
class UiRoutes {
 public:
  // Loads the station icon map from ui/station_icons.json (a missing or bad
  // file leaves it empty).
  explicit UiRoutes(std::filesystem::path ui_dir);
  void AddRoutes(RouteTable &routes);

 private:
  void ServeAppIcon(HttpResponse &response) const;
  void ServeStationIcon(std::string_view path, HttpResponse &response) const;

  std::filesystem::path ui_dir_;
  StationIconMap icon_map_;
};

}  // namespace zavora
