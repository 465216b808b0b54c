#pragma once

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zavora {

// The ui folder's files as they are sent: each with a validator (a strong
// ETag of its size and modification time), and the text ones (the page, its
// modules, style sheets, JSON, SVG, fonts) of up to kMaxCompressedFile bytes
// also in gzip, made the first time a client that takes gzip asks for the
// file and kept while its size and modification time stay. Any number of
// threads may send at once.
class UiFileForms {
 public:
  static constexpr std::uint64_t kMaxCompressedFile = std::uint64_t(1) << 20;

  // Answers `file` for `request`: 200 with the type and a cache lifetime of
  // a day for fonts and images ("no-cache" otherwise) and its ETag; the gzip
  // form (its own ETag, "Content-Encoding: gzip") to a client whose
  // Accept-Encoding takes it, the file streamed from disk otherwise; a file
  // with a gzip form says "Vary: Accept-Encoding" either way. 304 without a
  // body when If-None-Match names the ETag of the form it would send. The
  // connection stays open for the page's next file. False, with `response`
  // untouched, when the file cannot be opened.
  bool Send(const HttpRequest &request, const std::filesystem::path &file, std::string_view content_type,
            HttpResponse &response) const;

 private:
  struct Gzipped {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::shared_ptr<const std::string> bytes;  // null: gzip saves nothing
  };
  std::shared_ptr<const std::string> GzipOf(const std::filesystem::path &file, std::uint64_t size,
                                            std::int64_t mtime_ns) const;

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Gzipped> gzipped_;
};

// Answers a file of the ui folder as UiFileForms::Send does (`forms` keeps the
// gzip forms); 404 "Not found" without other headers when the file is missing.
void ServeFile(const HttpRequest &request, HttpResponse &response, const UiFileForms &forms,
               const std::filesystem::path &file, std::string_view content_type);

// The content type the ui folder's files of that extension (".css", case
// ignored) are served with; nullopt for a type that is not served.
std::optional<std::string_view> UiContentType(std::string_view extension) noexcept;

// The file of `ui_dir` that a request path ("/js/player.js", not decoded)
// names: each segment percent-decoded and confined by FileInFolder, so "..",
// empty segments (absolute paths, "//"), encoded separators, backslashes and
// NUL bytes give nullopt. No file system access.
std::optional<std::filesystem::path> UiFileOfPath(const std::filesystem::path &ui_dir, std::string_view path);

// Answers GET of any file under the ui folder by the request's path, as
// ServeFile does, when the path names a regular file of a served type. False
// otherwise, with `response` untouched: the caller answers (the JSON 404).
bool ServeUiFile(const std::filesystem::path &ui_dir, const HttpRequest &request, HttpResponse &response,
                 const UiFileForms &forms);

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
  void ServeAppIcon(const HttpRequest &request, HttpResponse &response) const;
  void ServeStationIcon(std::string_view path, HttpResponse &response) const;

  std::filesystem::path ui_dir_;
  StationIconMap icon_map_;
  UiFileForms forms_;
};

}  // namespace zavora
