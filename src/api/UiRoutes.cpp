#include "api/UiRoutes.hpp"

#include "common/Base64.hpp"
#include "common/Files.hpp"
#include "common/Text.hpp"

#include <array>
#include <utility>

namespace zavora {

namespace {

// Extensions (lower case) of the files the web application is made of.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kUiContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".ttf", "font/ttf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
}};

// Percent-decoding of one path segment (RFC 3986 section 2.1): unlike a query,
// "+" stays itself. A "%" without two hex digits after it stays too.
std::string DecodePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && HexDigitValue(segment[i + 1]) >= 0 &&
        HexDigitValue(segment[i + 2]) >= 0) {
      out += char(HexDigitValue(segment[i + 1]) * 16 + HexDigitValue(segment[i + 2]));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

// Streams an existing regular file; false, with `response` untouched, when
// it cannot be opened.
bool SendFileIfPresent(HttpResponse &response, const std::filesystem::path &file, std::string_view content_type) {
  std::uint64_t size = 0;
  auto fd = OpenForReading(file, &size);
  if (!fd) return false;
  response.status = 200;
  response.content_type = content_type;
  response.SetHeader("Connection", "close");
  bool long_lived = StartsWith(content_type, "font/") || StartsWith(content_type, "image/");
  response.SetHeader("Cache-Control", long_lived ? "public, max-age=86400" : "no-cache");
  response.SendFile(std::move(*fd), 0, size);
  return true;
}

}  // namespace

void ServeFile(HttpResponse &response, const std::filesystem::path &file, std::string_view content_type) {
  if (SendFileIfPresent(response, file, content_type)) return;
  response.status = 404;
  response.content_type.clear();
  response.headers.clear();
  response.body = "Not found";
}

std::optional<std::string_view> UiContentType(std::string_view extension) noexcept {
  for (const auto &[ext, type] : kUiContentTypes)
    if (EqualsIgnoreCase(ext, extension)) return type;
  return std::nullopt;
}

std::optional<std::filesystem::path> UiFileOfPath(const std::filesystem::path &ui_dir, std::string_view path) {
  if (!StartsWith(path, "/")) return std::nullopt;
  std::filesystem::path file = ui_dir;
  for (const std::string &segment : Split(path.substr(1), '/')) {
    auto joined = FileInFolder(file, DecodePathSegment(segment));
    if (!joined) return std::nullopt;
    file = std::move(*joined);
  }
  return file;
}

bool ServeUiFile(const std::filesystem::path &ui_dir, std::string_view path, HttpResponse &response) {
  auto file = UiFileOfPath(ui_dir, path);
  if (!file) return false;
  auto type = UiContentType(file->extension().native());
  return type && SendFileIfPresent(response, *file, *type);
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
