#pragma once

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"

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

}  // namespace zavora
