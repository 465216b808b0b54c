#include "api/UiRoutes.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "outside/Base64.hpp"

#include <array>
#include <utility>

namespace zavora {

namespace {

constexpr std::string_view kStationIconPrefix = "/api/station-icon/";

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
  auto type = UiContentType(file->extension().string());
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

UiRoutes::UiRoutes(std::filesystem::path ui_dir) : ui_dir_(std::move(ui_dir)) {
  icon_map_.Load(ui_dir_ / "station_icons.json");
}

void UiRoutes::AddRoutes(RouteTable &routes) {
  for (const char *path : {"/favicon.ico", "/app-icon.ico"})
    routes.Add("GET", path, Permission::kOpen, [this](const HttpRequest &, HttpResponse &r) { ServeAppIcon(r); });
  for (const char *path : {"/", "/index.html"}) {
    routes.Add("GET", path, Permission::kOpen, [this](const HttpRequest &, HttpResponse &r) {
      ServeFile(r, ui_dir_ / "index.html", "text/html; charset=utf-8");
    });
  }
  routes.Add("GET", "/fonts/fontawesome.ttf", Permission::kOpen,
             [this](const HttpRequest &, HttpResponse &r) { ServeFile(r, ui_dir_ / "fontawesome.ttf", "font/ttf"); });
  routes.AddPrefix("GET", std::string(kStationIconPrefix), Permission::kAny,
                   [this](const HttpRequest &q, HttpResponse &r) { ServeStationIcon(q.path, r); });
  // Every other file of the page (its modules, style sheet, images), by path.
  routes.SetFallback("GET", [this](const HttpRequest &q, HttpResponse &r) { return ServeUiFile(ui_dir_, q.path, r); });
}

void UiRoutes::ServeAppIcon(HttpResponse &response) const {
  std::filesystem::path ico = ui_dir_ / "app-icon.ico";
  if (std::filesystem::is_regular_file(ico)) ServeFile(response, ico, "image/x-icon");
  else ServeFile(response, ui_dir_ / "app-icon.png", "image/png");
}

void UiRoutes::ServeStationIcon(std::string_view path, HttpResponse &response) const {
  std::string id = Trim(UrlDecode(path.substr(kStationIconPrefix.size())));
  if (icon_map_.Serve(id, response)) return;
  // A catalogue station without an icon: the page draws its own initials.
  response.status = 404;
  response.content_type.clear();
  response.SetHeader("Connection", "close");
  response.body.clear();
}

}  // namespace zavora
