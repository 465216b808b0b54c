#include "api/UiRoutes.hpp"

#include "common/Base64.hpp"
#include "common/Files.hpp"
#include "common/Text.hpp"

namespace zavora {

void ServeFile(HttpResponse &response, const std::filesystem::path &file, std::string_view content_type) {
  std::uint64_t size = 0;
  auto fd = OpenForReading(file, &size);
  if (!fd) {
    response.status = 404;
    response.content_type.clear();
    response.headers.clear();
    response.body = "Not found";
    return;
  }
  response.status = 200;
  response.content_type = content_type;
  response.SetHeader("Connection", "close");
  bool long_lived = StartsWith(content_type, "font/") || StartsWith(content_type, "image/");
  response.SetHeader("Cache-Control", long_lived ? "public, max-age=86400" : "no-cache");
  response.SendFile(std::move(*fd), 0, size);
}

void StationIconMap::Load(const std::filesystem::path &file) {
  map_.reset();
  auto text = ReadWholeFile(file);
  if (!text || TrimView(*text).empty()) return;
  auto parsed = ParseJson(*text);
  if (parsed && parsed->is_object()) map_ = std::move(parsed->get_object());
}

bool StationIconMap::Serve(std::string_view id, HttpResponse &response) const {
  if (!map_ || map_->empty() || id.empty()) return false;
  std::string uri = JsonString(*map_, id);
  if (uri.empty()) return false;
  size_t comma = uri.find(',');
  if (comma == std::string::npos) return false;
  std::string type = "image/webp";
  if (StartsWith(uri, "data:")) {
    size_t semicolon = uri.find(';');
    if (semicolon != std::string::npos && semicolon >= 5 && semicolon < comma)
      type = uri.substr(5, semicolon - 5);
  }
  auto bytes = Base64DecodeLenient(std::string_view(uri).substr(comma + 1));
  if (!bytes || bytes->empty()) return false;
  response.status = 200;
  response.content_type = type;
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", "public, max-age=604800");
  response.body = std::move(*bytes);
  return true;
}

}  // namespace zavora
