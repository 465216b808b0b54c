#include "media/Playlist.hpp"

#include "common/Text.hpp"

#include <algorithm>
#include <map>

namespace zavora {

namespace {

constexpr std::size_t kMaxEntries = 64;

// The body without a UTF-8 byte order mark and leading blanks.
std::string_view SkipLead(std::string_view text) {
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  return text.substr(i);
}

bool IsStreamAddress(std::string_view text) {
  return (StartsWithIgnoreCase(text, "http://") || StartsWithIgnoreCase(text, "https://")) &&
         text.find_first_of("\r\n\t ") == std::string_view::npos;
}

// "&amp;" and the other predefined XML entities.
std::string XmlUnescape(std::string_view text) {
  std::string out(text);
  out = ReplaceAll(std::move(out), "&lt;", "<");
  out = ReplaceAll(std::move(out), "&gt;", ">");
  out = ReplaceAll(std::move(out), "&quot;", "\"");
  out = ReplaceAll(std::move(out), "&apos;", "'");
  return ReplaceAll(std::move(out), "&amp;", "&");
}

std::vector<std::string_view> Lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    size_t end = body.find_first_of("\r\n");
    lines.push_back(TrimView(body.substr(0, end)));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

// "scheme://host" of an address, or empty.
std::string_view Origin(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  size_t path = url.find('/', scheme + 3);
  return url.substr(0, path);
}

// True when the text begins with a scheme ("name:"), whatever the scheme.
bool HasScheme(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

std::string Resolve(std::string_view entry, std::string_view base) {
  if (HasScheme(entry)) return std::string(entry);
  if (StartsWith(entry, "//")) return std::string(base.substr(0, base.find("//"))) + std::string(entry);
  if (StartsWith(entry, "/")) return std::string(Origin(base)) + std::string(entry);
  std::string_view folder = base.substr(0, base.find_first_of("?#"));
  size_t slash = folder.rfind('/');
  if (slash == std::string_view::npos || slash < Origin(base).size()) return std::string(Origin(base)) + "/" + std::string(entry);
  return std::string(folder.substr(0, slash + 1)) + std::string(entry);
}

std::vector<std::string> ParsePls(std::string_view body) {
  // File3=... before File1=... still plays File1 first.
  std::multimap<std::int64_t, std::string> numbered;
  for (std::string_view line : Lines(body)) {
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = LowerAscii(TrimView(line.substr(0, equals)));
    std::string_view digits;
    if (StartsWith(key, "file")) digits = std::string_view(key).substr(4);
    else if (StartsWith(key, "ref")) digits = std::string_view(key).substr(3);
    else continue;
    std::optional<std::int64_t> number = ParseInt(digits);
    if (!number) continue;
    numbered.emplace(*number, Trim(line.substr(equals + 1)));
  }
  std::vector<std::string> entries;
  for (auto &[number, url] : numbered) entries.push_back(std::move(url));
  return entries;
}

std::vector<std::string> ParseM3u(std::string_view body, std::string_view base) {
  std::vector<std::string> entries;
  for (std::string_view line : Lines(body)) {
    if (line.empty() || line[0] == '#') continue;
    entries.push_back(Resolve(line, base));
  }
  return entries;
}

// Every value of `<tag>...</tag>` (XSPF locations), tags compared ignoring case.
std::vector<std::string> ElementTexts(std::string_view body, std::string_view tag) {
  std::string lowered = LowerAscii(body);
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  std::vector<std::string> out;
  for (size_t at = lowered.find(open); at != std::string::npos; at = lowered.find(open, at + 1)) {
    size_t start = at + open.size();
    size_t end = lowered.find(close, start);
    if (end == std::string::npos) break;
    out.push_back(Trim(XmlUnescape(body.substr(start, end - start))));
  }
  return out;
}

// Every href="..." (or '...') of `<ref` elements (ASX), ignoring case.
std::vector<std::string> RefHrefs(std::string_view body) {
  std::string lowered = LowerAscii(body);
  std::vector<std::string> out;
  for (size_t at = lowered.find("<ref"); at != std::string::npos; at = lowered.find("<ref", at + 1)) {
    size_t tag_end = lowered.find('>', at);
    size_t href = lowered.find("href", at);
    if (href == std::string::npos || (tag_end != std::string::npos && href > tag_end)) continue;
    size_t quote = lowered.find_first_of("\"'", href);
    if (quote == std::string::npos) break;
    size_t close = lowered.find(lowered[quote], quote + 1);
    if (close == std::string::npos) break;
    out.push_back(Trim(XmlUnescape(body.substr(quote + 1, close - quote - 1))));
  }
  return out;
}

}  // namespace

PlaylistKind DetectPlaylist(std::string_view content_type, std::string_view head) {
  std::string_view lead = SkipLead(head);
  if (StartsWithIgnoreCase(lead, "[playlist]") || StartsWithIgnoreCase(lead, "[reference]")) return PlaylistKind::kPls;
  if (StartsWith(lead, "#EXTM3U")) return PlaylistKind::kM3u;
  if (StartsWith(lead, "<")) {
    std::string lowered = LowerAscii(lead.substr(0, 1024));
    if (StartsWith(lowered, "<asx")) return PlaylistKind::kAsx;
    if (Contains(lowered, "<playlist") && Contains(lowered, "xspf")) return PlaylistKind::kXspf;
    if (StartsWith(lowered, "<?xml") && Contains(lowered, "<asx")) return PlaylistKind::kAsx;
  }
  if (content_type == "audio/x-scpls" || content_type == "application/pls+xml") return PlaylistKind::kPls;
  if (content_type == "audio/x-mpegurl" || content_type == "audio/mpegurl" || content_type == "application/x-mpegurl" ||
      content_type == "application/vnd.apple.mpegurl" || content_type == "audio/m3u")
    return PlaylistKind::kM3u;
  if (content_type == "application/xspf+xml") return PlaylistKind::kXspf;
  if (content_type == "video/x-ms-asx" || content_type == "audio/x-ms-asx" || content_type == "application/x-ms-asx")
    return PlaylistKind::kAsx;
  // A bare list of addresses served as text.
  if (!StartsWith(content_type, "audio/") && IsStreamAddress(lead.substr(0, lead.find_first_of("\r\n"))))
    return PlaylistKind::kM3u;
  return PlaylistKind::kNone;
}

PlaylistKind RefinePlaylistKind(PlaylistKind kind, std::string_view body) {
  if (kind == PlaylistKind::kM3u &&
      (Contains(body, "#EXT-X-TARGETDURATION") || Contains(body, "#EXT-X-STREAM-INF") ||
       Contains(body, "#EXT-X-MEDIA-SEQUENCE")))
    return PlaylistKind::kHls;
  return kind;
}

std::vector<std::string> ParsePlaylist(PlaylistKind kind, std::string_view body, std::string_view base_url) {
  std::vector<std::string> found;
  switch (kind) {
    case PlaylistKind::kPls: found = ParsePls(body); break;
    case PlaylistKind::kM3u: found = ParseM3u(body, base_url); break;
    case PlaylistKind::kXspf: found = ElementTexts(body, "location"); break;
    case PlaylistKind::kAsx: found = RefHrefs(body); break;
    case PlaylistKind::kHls:
    case PlaylistKind::kNone: break;
  }
  std::vector<std::string> entries;
  for (std::string &url : found) {
    if (!IsStreamAddress(url)) continue;
    if (std::find(entries.begin(), entries.end(), url) != entries.end()) continue;
    entries.push_back(std::move(url));
    if (entries.size() == kMaxEntries) break;
  }
  return entries;
}

}  // namespace zavora
