/*
 * Reads two kinds of text. DetectPlaylist, RefinePlaylistKind and ParsePlaylist turn a station's
 * playlist answer into stream addresses to try; they are lenient, skipping lines they do not
 * understand, then keeping only http or https addresses, without duplicates and at most 64.
 * DetectListFormat and ParseStationList read a list of stations that the user supplies; they are
 * strict, so an entry that is not a web address or a malformed line fails the whole list with a
 * ListFormatError naming its line. An empty list fails too.
 */
#include "media/Playlist.hpp"

#include "common/Text.hpp"
#include "media/XmlReader.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

namespace zavora {

namespace {

// --- what both readings share ---------------------------------------------

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Only the UTF-8 byte order mark is removed.
std::string_view WithoutBom(std::string_view text) {
  if (StartsWith(text, kBom)) text.remove_prefix(kBom.size());
  return text;
}

// Lines without their ends ("\n", "\r\n" or "\r"), not trimmed.
std::vector<std::string_view> Lines(std::string_view text) {
  // Example: "a\r\n\nb\n" gives "a", "" and "b"; a final line end adds no empty last line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // The "\n" of a "\r\n" pair is skipped so that the pair ends one line instead of two.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// One "Key=value" line of a PLS list (already trimmed): the key lowered and
// trimmed, the value trimmed; nullopt for a line without "=".
struct PlsLine {
  std::string key;
  std::string_view value;
};
// Lowering the key lets "File1" and "FILE1" match the same field.
std::optional<PlsLine> SplitPlsLine(std::string_view line) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return PlsLine{LowerAscii(TrimView(line.substr(0, eq))), TrimView(line.substr(eq + 1))};
}

// The number of a numbered PLS key ("file12" for "file" gives 12); nullopt
// when the key is not `field` followed by a number.
std::optional<std::int64_t> PlsNumber(std::string_view key, std::string_view field) {
  if (!StartsWith(key, field)) return std::nullopt;
  return ParseInt(key.substr(field.size()));
}

// --- a station's answer: the streams a player can try ---------------------

constexpr std::size_t kMaxEntries = 64;

// The body without a UTF-8 byte order mark and leading blanks.
std::string_view SkipLead(std::string_view text) {
  text = WithoutBom(text);
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  return text.substr(i);
}

// What a player may try: http or https without line breaks, tabs or spaces.
bool IsStreamAddress(std::string_view text) {
  return (StartsWithIgnoreCase(text, "http://") || StartsWithIgnoreCase(text, "https://")) &&
         text.find_first_of("\r\n\t ") == std::string_view::npos;
}

// "&amp;" and the other predefined XML entities; anything else stays as it is.
std::string XmlUnescape(std::string_view text) {
  // "&amp;" is replaced last, so "&amp;lt;" becomes the literal "&lt;" and not "<".
  std::string out(text);
  out = ReplaceAll(std::move(out), "&lt;", "<");
  out = ReplaceAll(std::move(out), "&gt;", ">");
  out = ReplaceAll(std::move(out), "&quot;", "\"");
  out = ReplaceAll(std::move(out), "&apos;", "'");
  return ReplaceAll(std::move(out), "&amp;", "&");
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
  // The part before the first colon must begin with a letter and hold only letters, digits, "+",
  // "-" and ".": "rtsp:" counts, while "1a:" and ":x" do not.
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

// FileN= and RefN= in the order of N, header or not; other lines are skipped.
std::vector<std::string> StreamsOfPls(std::string_view body) {
  // File3=... before File1=... still plays File1 first.
  std::multimap<std::int64_t, std::string> numbered;
  // File and Ref keys share one numbering; the multimap keeps several entries with the same number
  // in the order they appear.
  for (std::string_view line : Lines(body)) {
    std::optional<PlsLine> entry = SplitPlsLine(TrimView(line));
    if (!entry) continue;
    // Keys such as "Title2", "NumberOfEntries" or "Version" get no number and are skipped.
    std::optional<std::int64_t> number = StartsWith(entry->key, "file") ? PlsNumber(entry->key, "file")
                                         : StartsWith(entry->key, "ref") ? PlsNumber(entry->key, "ref")
                                                                         : std::nullopt;
    if (!number) continue;
    numbered.emplace(*number, std::string(entry->value));
  }
  std::vector<std::string> entries;
  for (auto &[number, url] : numbered) entries.push_back(std::move(url));
  return entries;
}

std::vector<std::string> StreamsOfM3u(std::string_view body, std::string_view base) {
  std::vector<std::string> entries;
  for (std::string_view raw : Lines(body)) {
    std::string_view line = TrimView(raw);
    // Blank lines and every "#" line, "#EXTINF" included, are skipped; each other line is resolved
    // against the base.
    if (line.empty() || line[0] == '#') continue;
    entries.push_back(Resolve(line, base));
  }
  return entries;
}

// Every value of `<tag>...</tag>` (XSPF locations), tags compared ignoring
// case, wherever they stand: a list that is not well-formed XML still plays.
std::vector<std::string> ElementTexts(std::string_view body, std::string_view tag) {
  // The search runs on a lowered copy while the text is cut from the original at the same offsets,
  // which works because ASCII lowering keeps every byte in place.
  std::string lowered = LowerAscii(body);
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  std::vector<std::string> out;
  for (size_t at = lowered.find(open); at != std::string::npos; at = lowered.find(open, at + 1)) {
    size_t start = at + open.size();
    size_t end = lowered.find(close, start);
    // An opening tag with no closing tag after it ends the search, dropping any later entries.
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
    // An "href" found past this tag's ">" belongs to a later element, so this tag is skipped.
    if (href == std::string::npos || (tag_end != std::string::npos && href > tag_end)) continue;
    size_t quote = lowered.find_first_of("\"'", href);
    if (quote == std::string::npos) break;
    // The closing quote must match the opening one, so href='a"b' yields a"b.
    size_t close = lowered.find(lowered[quote], quote + 1);
    if (close == std::string::npos) break;
    out.push_back(Trim(XmlUnescape(body.substr(quote + 1, close - quote - 1))));
  }
  return out;
}

// --- a list of stations: every entry understood, or a fault ---------------

// What a station list keeps: http or https with something after the scheme
// and no blanks or control characters in it.
bool IsListAddress(std::string_view url) {
  std::size_t scheme = StartsWithIgnoreCase(url, "http://") ? 7 : StartsWithIgnoreCase(url, "https://") ? 8 : 0;
  if (scheme == 0 || url.size() <= scheme) return false;
  // Any space, control character or DEL anywhere rejects the address.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// The text shortened for an error message.
std::string Quoted(std::string_view text) {
  // At most 60 bytes are shown, made valid UTF-8 in case the cut falls inside a character, and
  // "..." marks that text was left out.
  std::string shown = ToValidUtf8(text.substr(0, 60));
  if (text.size() > 60) shown += "...";
  return "\"" + shown + "\"";
}

[[noreturn]] void NotAnAddress(std::size_t line, std::string_view text) {
  throw ListFormatError(line, Quoted(text) + " is not a web address (http:// or https://).");
}

// The title of "#EXTINF:-1 tvg-logo="x",Title": what follows the first comma
// outside quotes; the logo from the tvg-logo attribute.
void ReadExtinf(std::string_view rest, std::string &name, std::string &logo) {
  // Quotes toggle, so a comma inside tvg-name="a,b" does not end the attributes. Example: `-1
  // tvg-logo="x",Title` gives the attributes `-1 tvg-logo="x"`, the name "Title" and the logo "x".
  bool quoted = false;
  std::size_t comma = std::string_view::npos;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') quoted = !quoted;
    else if (rest[i] == ',' && !quoted) { comma = i; break; }
  }
  std::string_view attributes = rest.substr(0, comma);
  // Without a comma outside quotes the station has no name.
  name = comma == std::string_view::npos ? std::string() : Trim(rest.substr(comma + 1));
  logo.clear();
  std::size_t at = attributes.find("tvg-logo=\"");
  if (at != std::string_view::npos) {
    // 10 is the length of `tvg-logo="`.
    std::size_t from = at + 10;
    std::size_t end = attributes.find('"', from);
    if (end != std::string_view::npos) logo = Trim(attributes.substr(from, end - from));
  }
}

// The name and logo of the last "#EXTINF" go to the next address line and are then cleared, so an
// address with no "#EXTINF" before it gets an empty name. Reported lines count from 1.
std::vector<ListedStation> StationsOfM3uOrPlain(std::string_view text) {
  std::vector<ListedStation> stations;
  std::string name, logo;
  std::vector<std::string_view> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimView(lines[i]);
    if (line.empty()) continue;
    if (line[0] == '#') {
      // "#EXT-X-" tags belong to an HLS media playlist, which this reading refuses outright.
      if (StartsWithIgnoreCase(line, "#EXT-X-"))
        throw ListFormatError(i + 1, "This is the playlist of one HLS stream, not a list of stations: add its address as a station instead.");
      if (StartsWithIgnoreCase(line, "#EXTINF:")) ReadExtinf(line.substr(8), name, logo);
      continue;  // #EXTM3U, #EXTGRP and other comments
    }
    if (!IsListAddress(line)) NotAnAddress(i + 1, line);
    // A logo that is not a list address is dropped instead of failing the list.
    stations.push_back({name, std::string(line), IsListAddress(logo) ? logo : std::string()});
    name.clear();
    logo.clear();
  }
  return stations;
}

// Blank lines and ";" or "#" comments may come before the required "[playlist]" header; after it
// every other line must be Key=value. Entries are kept in order of their number, and FileN and
// TitleN with the same N form one station.
std::vector<ListedStation> StationsOfPls(std::string_view text) {
  struct Entry {
    std::string url, title;
  };
  std::map<std::int64_t, Entry> entries;
  bool header = false;
  std::vector<std::string_view> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimView(lines[i]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (!header) {
      if (!EqualsIgnoreCase(line, "[playlist]")) throw ListFormatError(i + 1, "A PLS list begins with [playlist].");
      header = true;
      continue;
    }
    std::optional<PlsLine> pls = SplitPlsLine(line);
    if (!pls) throw ListFormatError(i + 1, Quoted(line) + " is not a PLS entry (Name=value).");
    for (std::string_view field : {"file", "title"}) {
      // A bare "file" or "title" key is skipped, as is any key not starting with either field;
      // "title" with something other than a number after it fails the list.
      if (!StartsWith(pls->key, field) || pls->key.size() == field.size()) continue;
      std::optional<std::int64_t> number = PlsNumber(pls->key, field);
      if (!number) throw ListFormatError(i + 1, Quoted(line.substr(0, line.find('='))) + " is not a numbered PLS entry.");
      Entry &entry = entries[*number];
      if (field == "file") {
        // A later FileN with the same N replaces the earlier address.
        if (!IsListAddress(pls->value)) NotAnAddress(i + 1, pls->value);
        entry.url = std::string(pls->value);
      } else {
        entry.title = std::string(pls->value);
      }
    }
  }
  std::vector<ListedStation> stations;
  for (auto &[number, entry] : entries)
    if (!entry.url.empty()) stations.push_back({entry.title, entry.url, {}});
  return stations;
}

std::string ChildText(const XmlNode &node, std::string_view name) {
  const XmlNode *child = node.Child(name);
  // Empty when the element has no such child.
  return child ? Trim(child->text) : std::string();
}

std::vector<ListedStation> StationsOfXspf(const XmlNode &root) {
  std::vector<ListedStation> stations;
  const XmlNode *tracks = root.Child("trackList");
  if (!tracks) throw ListFormatError(root.line, "The XSPF list has no <trackList>.");
  // Only <track> children count; the first <location> of each is used and its line is reported
  // when it is not an address.
  for (const auto &track : tracks->children) {
    if (track->name != "track") continue;
    std::string location;
    std::size_t line = track->line;
    for (const auto &child : track->children) {
      if (child->name != "location") continue;
      location = Trim(child->text);
      line = child->line;
      break;
    }
    // A missing or blank location is reported at the track's own line.
    if (location.empty()) throw ListFormatError(track->line, "A <track> without a <location>.");
    if (!IsListAddress(location)) NotAnAddress(line, location);
    std::string image = ChildText(*track, "image");
    stations.push_back({ChildText(*track, "title"), location, IsListAddress(image) ? image : std::string()});
  }
  return stations;
}

// Outlines with an address are stations; outlines without one are folders
// whose outlines are read in turn.
void ReadOutlines(const XmlNode &parent, std::vector<ListedStation> &stations) {
  for (const auto &outline : parent.children) {
    if (outline->name != "outline") continue;
    std::string url = Trim(outline->Attribute("URL"));
    if (url.empty()) {
      // An outline without a URL is a folder: its outlines are read in place, so nested stations
      // keep document order.
      ReadOutlines(*outline, stations);
      continue;
    }
    if (!IsListAddress(url)) NotAnAddress(outline->line, url);
    std::string name = Trim(outline->Attribute("text"));
    // "text" is preferred, and "title" is used only when "text" is blank.
    if (name.empty()) name = Trim(outline->Attribute("title"));
    std::string image = Trim(outline->Attribute("image"));
    stations.push_back({name, url, IsListAddress(image) ? image : std::string()});
  }
}

std::vector<ListedStation> StationsOfOpml(const XmlNode &root) {
  const XmlNode *body = root.Child("body");
  if (!body) throw ListFormatError(root.line, "The OPML list has no <body>.");
  std::vector<ListedStation> stations;
  ReadOutlines(*body, stations);
  return stations;
}

}  // namespace

// --- a station's answer ----------------------------------------------------

PlaylistKind DetectPlaylist(std::string_view content_type, std::string_view head) {
  // The body is checked before the content type, so a "[playlist]" body served as audio/mpeg is
  // still read as PLS.
  std::string_view lead = SkipLead(head);
  if (StartsWithIgnoreCase(lead, "[playlist]") || StartsWithIgnoreCase(lead, "[reference]")) return PlaylistKind::kPls;
  if (StartsWith(lead, "#EXTM3U")) return PlaylistKind::kM3u;
  if (StartsWith(lead, "<")) {
    // Only the first 1024 bytes are lowered for the XML checks.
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
  // Anything else, such as raw stream bytes served as audio, is not a playlist.
  return PlaylistKind::kNone;
}

PlaylistKind RefinePlaylistKind(PlaylistKind kind, std::string_view body) {
  // An M3U holding HLS tags is one HLS stream, for which ParsePlaylist finds no entries.
  if (kind == PlaylistKind::kM3u &&
      (Contains(body, "#EXT-X-TARGETDURATION") || Contains(body, "#EXT-X-STREAM-INF") ||
       Contains(body, "#EXT-X-MEDIA-SEQUENCE")))
    return PlaylistKind::kHls;
  return kind;
}

std::vector<std::string> ParsePlaylist(PlaylistKind kind, std::string_view body, std::string_view base_url) {
  std::vector<std::string> found;
  // PLS, XSPF and ASX entries are not resolved against the base, so relative ones fail the address
  // filter below.
  switch (kind) {
    case PlaylistKind::kPls: found = StreamsOfPls(body); break;
    case PlaylistKind::kM3u: found = StreamsOfM3u(body, base_url); break;
    case PlaylistKind::kXspf: found = ElementTexts(body, "location"); break;
    case PlaylistKind::kAsx: found = RefHrefs(body); break;
    case PlaylistKind::kHls:
    case PlaylistKind::kNone: break;
  }
  std::vector<std::string> entries;
  // Keeps the first copy of each address in list order, and stops once kMaxEntries are kept.
  for (std::string &url : found) {
    if (!IsStreamAddress(url)) continue;
    if (std::find(entries.begin(), entries.end(), url) != entries.end()) continue;
    entries.push_back(std::move(url));
    if (entries.size() == kMaxEntries) break;
  }
  return entries;
}

// --- a list of stations ----------------------------------------------------

ListFormatError::ListFormatError(std::size_t line, const std::string &message)
    : std::runtime_error(line ? "Line " + std::to_string(line) + ": " + message : message), line_(line) {}

std::string_view ListFormatName(ListFormat format) noexcept {
  switch (format) {
    case ListFormat::kM3u: return "m3u";
    case ListFormat::kPls: return "pls";
    case ListFormat::kXspf: return "xspf";
    case ListFormat::kOpml: return "opml";
    case ListFormat::kPlain: return "plain";
  }
  // Reached only for a value outside the listed enumerators.
  return "plain";
}

// Checks in order: "#EXTM3U", a PLS header or a first line like "file1=", an XML root element,
// then "#EXTINF" on any line, and plain text otherwise.
ListFormat DetectListFormat(std::string_view text_in) {
  std::string_view text = TrimView(WithoutBom(text_in));
  if (StartsWithIgnoreCase(text, "#EXTM3U")) return ListFormat::kM3u;
  // A PLS list that lost its header is still one (and told so when read).
  if (StartsWithIgnoreCase(text, "[playlist]") ||
      (StartsWithIgnoreCase(text, "file") && text.size() > 4 && std::isdigit(static_cast<unsigned char>(text[4])) &&
       text.substr(0, text.find_first_of("\r\n")).find('=') != std::string_view::npos))
    return ListFormat::kPls;
  if (StartsWith(text, "<")) {
    // The first element's name, past declarations and comments.
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
      std::string_view rest = text.substr(at + 1);
      // "<?xml" declarations and "<!" comments or doctypes are passed by moving past their "<" and
      // searching on.
      if (StartsWith(rest, "?") || StartsWith(rest, "!")) { ++at; continue; }
      std::size_t end = rest.find_first_of(" \t\r\n/>");
      std::string name = LowerAscii(rest.substr(0, end));
      // A namespace prefix is dropped, so "<x:opml" counts as "opml".
      if (std::size_t colon = name.rfind(':'); colon != std::string::npos) name = name.substr(colon + 1);
      if (name == "opml") return ListFormat::kOpml;
      // Any other root is taken as XSPF here; ParseStationList then rejects a root that is not
      // <playlist>.
      return ListFormat::kXspf;
    }
  }
  for (std::string_view line : Lines(text))
    if (StartsWithIgnoreCase(TrimView(line), "#EXTINF")) return ListFormat::kM3u;
  return ListFormat::kPlain;
}

ParsedList ParseStationList(std::string_view text_in) {
  // The mark is removed before the UTF-8 check; DetectListFormat removes nothing more.
  std::string_view text = WithoutBom(text_in);
  if (!IsValidUtf8(text)) throw ListFormatError(0, "The list is not UTF-8 text.");
  ParsedList list;
  list.format = DetectListFormat(text);
  switch (list.format) {
    case ListFormat::kM3u:
    case ListFormat::kPlain: list.stations = StationsOfM3uOrPlain(text); break;
    case ListFormat::kPls: list.stations = StationsOfPls(text); break;
    case ListFormat::kXspf:
    case ListFormat::kOpml: {
      std::unique_ptr<XmlNode> root = XmlReader(text).ReadDocument();
      // The root's name, not the detected format, decides which reader runs.
      if (root->name == "opml") list.stations = StationsOfOpml(*root);
      else if (root->name == "playlist") list.stations = StationsOfXspf(*root);
      else throw ListFormatError(root->line, "An XML list must be XSPF (<playlist>) or OPML (<opml>), not <" + root->name + ">.");
      break;
    }
  }
  // Every format fails here when it yields no station.
  if (list.stations.empty()) throw ListFormatError(0, "The list holds no stations.");
  return list;
}

}  // namespace zavora
