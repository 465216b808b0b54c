#pragma once

#include "common/HttpMessage.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Station logos fetched once through the media fetcher (icon profile), checked
// by their first bytes, kept in the icon cache folder and served from there.
// A failed fetch leaves a ".miss" file that holds further fetches of that
// address off for six hours. Holds no lock and no memory between requests:
// the folder is the whole state. Safe to use from any number of threads.
namespace zavora {

// The content type of an image by its first bytes, or nullopt when the bytes
// are not one of PNG, JPEG, GIF, WebP, ICO, BMP or SVG.
std::optional<std::string> SniffImageType(std::string_view bytes);

class IconCache {
 public:
  explicit IconCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Answers GET "/api/media/icon" for the web address `url` (already read
  // from the query and trimmed).
  void Serve(const std::string &url, HttpResponse &response) const;

  // The cache key of an address: MD5 of its bytes in lower-case hex.
  static std::string Key(std::string_view url);

 private:
  std::filesystem::path folder_;
};

}  // namespace zavora
