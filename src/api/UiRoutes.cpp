/*
 * Serves the web application's files and the station icons. UiRoutes maps fixed paths to files in
 * ui_dir_, and any other GET goes to ServeUiFile. That function resolves the URL path one decoded
 * segment at a time through FileInFolder and picks the type from the extension. UiFileForms::Send
 * answers with ETag and Cache-Control: 304 when If-None-Match matches, else the file itself or its
 * gzip form. The gzip forms are cached per file under mutex_ and shared by connection threads.
 * Station icons are data URIs read from station_icons.json when UiRoutes is constructed.
 */
#include "api/UiRoutes.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "outside/Base64.hpp"
#include "outside/Deflate.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>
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
    // i + 2 < size makes sure both digits exist. "a%2Fb" becomes "a/b", while a trailing "%4" or
    // "%zz" is copied unchanged.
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

// The types that gzip makes smaller: text, and fonts of the ttf kind.
bool Compressible(std::string_view content_type) {
  // A prefix test, so "application/json; charset=utf-8" counts too. Of the font types, only ttf is
  // compressed.
  return StartsWith(content_type, "text/") || StartsWith(content_type, "application/json") ||
         StartsWith(content_type, "image/svg+xml") || content_type == "font/ttf";
}

// The strong validator of a file of that size and modification time; the gzip
// form's differs (RFC 9110 section 8.8.3).
std::string FileETag(std::uint64_t size, std::int64_t mtime_ns, bool gzip) {
  // Size and modification time in hex. A 1024-byte file with mtime_ns 255 gives "\"400-ff\"", and
  // its gzip form "\"400-ff-gz\"". Two 16-digit numbers plus the punctuation fit in 64 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx%s\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(mtime_ns), gzip ? "-gz" : "");
  return text;
}

}  // namespace

std::shared_ptr<const std::string> UiFileForms::GzipOf(const std::filesystem::path &file, std::uint64_t size,
                                                       std::int64_t mtime_ns) const {
  const std::string key = file.string();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = gzipped_.find(key);
    // A hit needs the same size and modification time. The cached bytes may be null, meaning gzip
    // did not make the file smaller, and the caller then sends it plain.
    if (it != gzipped_.end() && it->second.size == size && it->second.mtime_ns == mtime_ns) return it->second.bytes;
  }
  // Compressed outside the lock, so that no other file's request waits; two
  // first requests for one file may both compress it, and either form is kept.
  auto text = ReadWholeFile(file);
  // The file no longer has the size fstat reported, so nothing is cached for it.
  if (!text || text->size() != size) return nullptr;  // being replaced: sent as it is
  std::shared_ptr<const std::string> bytes;
  try {
    auto gzip = std::make_shared<std::string>(Gzip(*text));
    // A gzip form that is not smaller leaves bytes null. The null is still cached, so later
    // requests for the unchanged file skip compressing it.
    if (gzip->size() < text->size()) bytes = std::move(gzip);
  } catch (const DeflateError &) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any entry left from an earlier size or modification time of the same path.
  gzipped_[key] = Gzipped{size, mtime_ns, bytes};
  return bytes;
}

bool UiFileForms::Send(const HttpRequest &request, const std::filesystem::path &file, std::string_view content_type,
                       HttpResponse &response) const {
  auto fd = OpenForReading(file);
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd->Get(), &info) != 0) return false;
  const auto size = std::uint64_t(info.st_size);
  // Whole nanoseconds since the epoch, so two writes within one second still give different
  // validators.
  const std::int64_t mtime_ns = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  // Empty files and files over kMaxCompressedFile are never compressed.
  const bool has_gzip_form = Compressible(content_type) && size > 0 && size <= kMaxCompressedFile;
  std::shared_ptr<const std::string> gzip;
  if (has_gzip_form && AcceptsGzip(request.Header("Accept-Encoding"))) gzip = GzipOf(file, size, mtime_ns);
  // The validator follows the form actually sent, so the plain and gzip bodies never share an
  // ETag.
  const std::string etag = FileETag(size, mtime_ns, gzip != nullptr);

  const bool long_lived = StartsWith(content_type, "font/") || StartsWith(content_type, "image/");
  response.SetHeader("Cache-Control", long_lived ? "public, max-age=86400" : "no-cache");
  response.SetHeader("ETag", etag);
  // Set whenever a gzip form could exist, even for a client that did not accept gzip, since the
  // answer depends on that header.
  if (has_gzip_form) response.SetHeader("Vary", "Accept-Encoding");
  // The 304 keeps the Cache-Control, ETag and Vary headers set above, and carries no body.
  if (IfNoneMatchMatches(request.Header("If-None-Match"), etag)) {
    response.status = 304;
    return true;
  }
  response.status = 200;
  response.content_type = content_type;
  if (gzip) {
    response.SetHeader("Content-Encoding", "gzip");
    response.kept_body = std::move(gzip);
  } else {
    // The plain form streams from the descriptor already opened, for the size fstat gave.
    response.SendFile(std::move(*fd), 0, size);
  }
  return true;
}

void ServeFile(const HttpRequest &request, HttpResponse &response, const UiFileForms &forms,
               const std::filesystem::path &file, std::string_view content_type) {
  // Send returns false only when the file cannot be opened or examined.
  if (forms.Send(request, file, content_type, response)) return;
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
    // A segment FileInFolder refuses leaves the whole path unserved. Decoding comes first, so that
    // check sees the segment in its decoded form.
    auto joined = FileInFolder(file, DecodePathSegment(segment));
    if (!joined) return std::nullopt;
    file = std::move(*joined);
  }
  return file;
}

bool ServeUiFile(const std::filesystem::path &ui_dir, const HttpRequest &request, HttpResponse &response,
                 const UiFileForms &forms) {
  auto file = UiFileOfPath(ui_dir, request.path);
  if (!file) return false;
  // A file whose extension is not in kUiContentTypes is not served, and the fallback declines the
  // request.
  auto type = UiContentType(file->extension().string());
  return type && forms.Send(request, *file, *type, response);
}

void StationIconMap::Load(const std::filesystem::path &file) {
  map_.reset();
  auto text = ReadWholeFile(file);
  // With a missing or blank file, map_ stays empty and Serve declines every id.
  if (!text || TrimView(*text).empty()) return;
  auto parsed = ParseJson(*text);
  // A document that is not a JSON object also leaves map_ empty.
  if (parsed && parsed->is_object()) map_ = std::move(parsed->get_object());
}

bool StationIconMap::Serve(std::string_view id, HttpResponse &response) const {
  if (!map_ || map_->empty() || id.empty()) return false;
  std::string uri = JsonString(*map_, id);
  if (uri.empty()) return false;
  size_t comma = uri.find(',');
  if (comma == std::string::npos) return false;
  std::string type = "image/webp";
  // The type is taken from a "data:" prefix up to the first ';', provided that comes before the
  // comma. "data:image/png;base64,..." gives "image/png". Any other form keeps image/webp.
  if (StartsWith(uri, "data:")) {
    size_t semicolon = uri.find(';');
    if (semicolon != std::string::npos && semicolon >= 5 && semicolon < comma)
      type = uri.substr(5, semicolon - 5);
  }
  // Everything after the first comma is decoded. A URI that decodes to nothing is declined like a
  // missing one.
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
  // The map is read once, here.
  icon_map_.Load(ui_dir_ / "station_icons.json");
}

void UiRoutes::AddRoutes(RouteTable &routes) {
  for (const char *path : {"/favicon.ico", "/app-icon.ico"})
    routes.Add("GET", path, Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) { ServeAppIcon(q, r); });
  for (const char *path : {"/", "/index.html"}) {
    routes.Add("GET", path, Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) {
      ServeFile(q, r, forms_, ui_dir_ / "index.html", "text/html; charset=utf-8");
    });
  }
  routes.Add("GET", "/fonts/fontawesome.ttf", Permission::kOpen,
             [this](const HttpRequest &q, HttpResponse &r) {
               ServeFile(q, r, forms_, ui_dir_ / "fontawesome.ttf", "font/ttf");
             });
  routes.AddPrefix("GET", std::string(kStationIconPrefix), Permission::kAny,
                   [this](const HttpRequest &q, HttpResponse &r) { ServeStationIcon(q.path, r); });
  // Every other file of the page (its modules, style sheet, images), by path.
  routes.SetFallback("GET", [this](const HttpRequest &q, HttpResponse &r) { return ServeUiFile(ui_dir_, q, r, forms_); });
}

void UiRoutes::ServeAppIcon(const HttpRequest &request, HttpResponse &response) const {
  std::filesystem::path ico = ui_dir_ / "app-icon.ico";
  // The .ico file is preferred when it exists, else the png is served.
  if (std::filesystem::is_regular_file(ico)) ServeFile(request, response, forms_, ico, "image/x-icon");
  else ServeFile(request, response, forms_, ui_dir_ / "app-icon.png", "image/png");
}

void UiRoutes::ServeStationIcon(std::string_view path, HttpResponse &response) const {
  // The id is URL-decoded and then trimmed, so "/api/station-icon/abc%20" looks up "abc".
  std::string id = Trim(UrlDecode(path.substr(kStationIconPrefix.size())));
  if (icon_map_.Serve(id, response)) return;
  // A catalogue station without an icon: the page draws its own initials.
  response.status = 404;
  response.content_type.clear();
  response.SetHeader("Connection", "close");
  response.body.clear();
}

}  // namespace zavora
