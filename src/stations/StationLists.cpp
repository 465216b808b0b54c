/*
 * Reads lists of stations in M3U, plain, PLS, XSPF or OPML form into ListedStation records, and
 * writes them out in the same formats. ParseStationList strips a leading kBom and insists on
 * UTF-8. DetectListFormat then picks a format from the start of the text, and the text goes either
 * to a line parser (M3U or plain, or PLS) or to the small XmlReader, whose tree ParseXspf or
 * ParseOpml walks. Every problem throws a ListFormatError carrying the line number, or 0 when no
 * line applies. A list that yields no stations is itself an error.
 */
#include "stations/StationLists.hpp"

#include "common/Text.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

namespace zavora {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Deeper XML than any station list needs is refused rather than followed.
constexpr int kMaxXmlDepth = 64;

// Only one leading kBom is removed and it holds no newline, so line numbers counted later stay the
// same.
std::string_view WithoutBom(std::string_view text) {
  if (StartsWith(text, kBom)) text.remove_prefix(kBom.size());
  return text;
}

// An http or https address with something after the scheme and no blanks
// or control characters in it.
bool IsWebAddress(std::string_view url) {
  std::size_t scheme = StartsWithIgnoreCase(url, "http://") ? 7 : StartsWithIgnoreCase(url, "https://") ? 8 : 0;
  if (scheme == 0 || url.size() <= scheme) return false;
  // Bytes up to 0x20 (space and control characters) and 0x7f are refused anywhere in the address;
  // bytes of 0x80 and above, as in UTF-8 text, are allowed.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// The text shortened for an error message.
std::string Quoted(std::string_view text) {
  // At most 60 bytes are shown; they pass through ToValidUtf8 because the cut may split a
  // multibyte character, and longer text gets "..." appended.
  std::string shown = ToValidUtf8(text.substr(0, 60));
  if (text.size() > 60) shown += "...";
  return "\"" + shown + "\"";
}

[[noreturn]] void NotAnAddress(std::size_t line, std::string_view text) {
  // ListFormatError puts "Line N: " before this message, so both the line and the offending text
  // reach the user.
  throw ListFormatError(line, Quoted(text) + " is not a web address (http:// or https://).");
}

// Lines without their ends ("\n", "\r\n" or "\r").
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // A "\r\n" pair counts as one line end because the '\n' is skipped, so "a\r\nb" gives two
    // lines, not three with an empty one between.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // The last line is added only when text follows the final line end: a trailing newline adds no
  // empty line, while "a\n\nb" keeps its empty middle line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// One line of text for a format that has no way to carry more.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return Trim(out);
}

// --- M3U and plain lists ---------------------------------------------------

// The title of "#EXTINF:-1 tvg-logo="x",Title": what follows the first comma
// outside quotes; the logo from the tvg-logo attribute.
void ReadExtinf(std::string_view rest, std::string &name, std::string &logo) {
  bool quoted = false;
  std::size_t comma = std::string_view::npos;
  // A '"' toggles the quoted state, so in -1 tvg-logo="x,y",News the comma found is the one before
  // News, not the one inside the logo.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') quoted = !quoted;
    else if (rest[i] == ',' && !quoted) { comma = i; break; }
  }
  std::string_view attributes = rest.substr(0, comma);
  // With no comma outside quotes the name is empty, rather than the whole rest of the line.
  name = comma == std::string_view::npos ? std::string() : Trim(rest.substr(comma + 1));
  logo.clear();
  // Only the first tvg-logo=" is read, and it is matched case-sensitively.
  std::size_t at = attributes.find("tvg-logo=\"");
  if (at != std::string_view::npos) {
    // 10 is the length of tvg-logo=" so from points at the logo's first character; a logo with no
    // closing quote is dropped.
    std::size_t from = at + 10;
    std::size_t end = attributes.find('"', from);
    if (end != std::string_view::npos) logo = Trim(attributes.substr(from, end - from));
  }
}

std::vector<ListedStation> ParseM3uOrPlain(std::string_view text) {
  std::vector<ListedStation> stations;
  // name and logo carry an #EXTINF line over to the next address line and are then cleared, so
  // they apply to one station only; an address with no #EXTINF before it gets an empty name.
  std::string name, logo;
  std::vector<std::string_view> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimView(lines[i]);
    if (line.empty()) continue;
    if (line[0] == '#') {
      // Any #EXT-X- tag marks an HLS media playlist, which is refused at its line rather than read
      // as stations.
      if (StartsWithIgnoreCase(line, "#EXT-X-"))
        throw ListFormatError(i + 1, "This is the playlist of one HLS stream, not a list of stations: add its address as a station instead.");
      if (StartsWithIgnoreCase(line, "#EXTINF:")) ReadExtinf(line.substr(8), name, logo);
      continue;  // #EXTM3U, #EXTGRP and other comments
    }
    // A non-empty line that is not a comment must be an address, and the first one that is not
    // throws, so one bad line rejects the whole list.
    if (!IsWebAddress(line)) NotAnAddress(i + 1, line);
    // A logo that is not itself a web address is dropped, leaving the station without one.
    stations.push_back({name, std::string(line), IsWebAddress(logo) ? logo : std::string()});
    name.clear();
    logo.clear();
  }
  return stations;
}

// --- PLS ------------------------------------------------------------------

std::vector<ListedStation> ParsePls(std::string_view text) {
  struct Entry {
    std::string url, title;
    std::size_t line = 0;
  };
  // The ordered map sorts entries by number, not by line order, so File10 still comes after File2,
  // and gaps such as 1 and 3 are allowed.
  std::map<std::int64_t, Entry> entries;
  bool header = false;
  std::vector<std::string_view> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimView(lines[i]);
    // Lines beginning with ';' or '#' are comments and are skipped, even before the header.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (!header) {
      // DetectListFormat also classes a list beginning with File1= as PLS, so such a list lands
      // here and gets this message.
      if (!EqualsIgnoreCase(line, "[playlist]")) throw ListFormatError(i + 1, "A PLS list begins with [playlist].");
      header = true;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      throw ListFormatError(i + 1, Quoted(line) + " is not a PLS entry (Name=value).");
    // Keys are compared in lower case, so FILE1 and File1 are the same entry; keys such as
    // NumberOfEntries, Length1 or Version match neither prefix and are ignored.
    std::string key = LowerAscii(TrimView(line.substr(0, eq)));
    std::string_view value = TrimView(line.substr(eq + 1));
    for (std::string_view prefix : {"file", "title"}) {
      // A bare "file" or "title" key without a number is skipped as well.
      if (!StartsWith(key, prefix) || key.size() == prefix.size()) continue;
      auto number = ParseInt(std::string_view(key).substr(prefix.size()));
      if (!number) throw ListFormatError(i + 1, Quoted(line.substr(0, eq)) + " is not a numbered PLS entry.");
      // operator[] creates the entry the first time its number is seen, so a title may come before
      // or after its file line.
      Entry &entry = entries[*number];
      if (prefix == "file") {
        if (!IsWebAddress(value)) NotAnAddress(i + 1, value);
        entry.url = std::string(value);
        entry.line = i + 1;
      } else {
        entry.title = std::string(value);
      }
    }
  }
  std::vector<ListedStation> stations;
  for (auto &[number, entry] : entries)
    if (!entry.url.empty()) stations.push_back({entry.title, entry.url, {}});
  return stations;
}

// --- a small XML reader, enough for XSPF and OPML --------------------------

struct XmlNode {
  std::string name;  // local name, without a namespace prefix
  std::vector<std::pair<std::string, std::string>> attributes;
  // The element's own character data and CDATA, concatenated across any children and not trimmed.
  std::string text;
  // Each child owns its subtree, so the whole tree is freed with the root.
  std::vector<std::unique_ptr<XmlNode>> children;
  // The 1-based line of the element's opening '<', used in error messages.
  std::size_t line = 0;

  // Names are compared ignoring case, so URL and url both match; the first match wins, and a
  // missing attribute gives an empty string.
  std::string Attribute(std::string_view wanted) const {
    for (const auto &[name, value] : attributes)
      if (EqualsIgnoreCase(name, wanted)) return value;
    return {};
  }
  // Only direct children are searched and names are compared exactly; the first match is returned.
  const XmlNode *Child(std::string_view wanted) const {
    for (const auto &child : children)
      if (child->name == wanted) return child.get();
    return nullptr;
  }
};

// A recursive-descent reader over a string_view that must outlive it. pos_ is the one cursor every
// helper advances, and each error throws ListFormatError with the line pos_ is on.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // The root element with everything inside it. Throws ListFormatError.
  std::unique_ptr<XmlNode> ReadDocument() {
    std::unique_ptr<XmlNode> root;
    // The comma expression skips blanks before each test, so whitespace after the root ends the
    // loop without error.
    while (SkipBlanks(), pos_ < text_.size()) {
      // Declarations and comments may come before and after the root element.
      if (SkipMarkup()) continue;
      if (root) Fail("Only one top element is allowed in an XML list.");
      if (text_[pos_] != '<') Fail("Text outside the top element.");
      root = ReadElement(0);
    }
    // A document of only blanks, declarations or comments has no root and is refused.
    if (!root) throw ListFormatError(Line(), "The XML list is empty.");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string &message) const { throw ListFormatError(Line(), message); }
  // Counts the newlines before pos_, clamped to the text's end, each time it is called; a lone
  // "\r" does not start a line here.
  std::size_t Line() const { return 1 + std::count(text_.begin(), text_.begin() + std::min(pos_, text_.size()), '\n'); }
  // substr clamps at the end of the text, so near the end a shorter slice simply compares unequal.
  bool At(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  // pos_ lands just past the terminator; a missing terminator throws with the name of what was
  // left open.
  void SkipPast(std::string_view end, const char *what) {
    std::size_t found = text_.find(end, pos_);
    if (found == std::string_view::npos) Fail(std::string("Unfinished ") + what + ".");
    pos_ = found + end.size();
  }
  // Declarations, processing instructions and comments; true when one was skipped.
  bool SkipMarkup() {
    if (At("<?")) SkipPast("?>", "XML declaration");
    else if (At("<!--")) SkipPast("-->", "comment");
    else if (At("<!")) Fail("Document type declarations are not accepted in a station list.");
    else return false;
    return true;
  }
  static bool IsNameChar(char c) {
    // Bytes of 0x80 and above count as name characters so UTF-8 names pass; ':' is kept so that
    // LocalName can strip a prefix later.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  std::string ReadName() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    if (pos_ == start) Fail("An XML element or attribute without a name.");
    return std::string(text_.substr(start, pos_ - start));
  }
  static std::string LocalName(const std::string &name) {
    // The last colon counts: "dc:title" gives "title" and "a:b:c" gives "c".
    std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }
  // Text with its five named entities and character references replaced.
  std::string Decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') { out += raw[i]; continue; }
      // The semicolon must come within 12 bytes of the '&', so a bare '&' without one throws
      // instead of being copied as text.
      std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos || semi - i > 12) Fail("An unfinished XML entity (&...;).");
      std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (!entity.empty() && entity[0] == '#') AppendCodePoint(out, entity.substr(1));
      else Fail("Unknown XML entity &" + std::string(entity) + ";.");
      // i jumps to the semicolon, so the loop's ++i resumes just after the entity.
      i = semi;
    }
    return out;
  }
  void AppendCodePoint(std::string &out, std::string_view digits) {
    std::uint32_t cp = 0;
    // A leading x or X selects hex, so &#x41; and &#65; both give 'A'.
    const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
    if (hex) digits.remove_prefix(1);
    // More than 7 digits is refused before summing, so cp cannot overflow 32 bits: even 0xFFFFFFF
    // fits.
    if (digits.empty() || digits.size() > 7) Fail("A bad XML character reference.");
    for (char c : digits) {
      int v = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (v < 0) Fail("A bad XML character reference.");
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
    // Zero, values above the Unicode range and surrogate halves are refused, so the encoder below
    // always gets a code point it can encode.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("A bad XML character reference.");
    // UTF-8 by size: one byte below 0x80, two below 0x800, three below 0x10000, else four; 0xE9
    // becomes C3 A9.
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // At '<' of a start tag: the element, up to and including its end tag.
  std::unique_ptr<XmlNode> ReadElement(int depth) {
    // Depth is checked on entry, so deeply nested input fails with a message instead of recursing
    // further.
    if (depth > kMaxXmlDepth) Fail("The XML list is nested too deeply.");
    auto node = std::make_unique<XmlNode>();
    // The line is taken while pos_ is still on '<', so it is the line of the start tag.
    node->line = Line();
    ++pos_;
    const std::string tag = ReadName();
    node->name = LocalName(tag);
    for (;;) {
      SkipBlanks();
      if (pos_ >= text_.size()) Fail("The tag <" + tag + "> is not closed.");
      // A self-closing tag ends the element here, with no text and no children.
      if (At("/>")) { pos_ += 2; return node; }
      if (text_[pos_] == '>') { ++pos_; break; }
      std::string attribute = ReadName();
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '=') Fail("The attribute " + attribute + " has no value.");
      ++pos_;
      SkipBlanks();
      // Both quote styles are accepted; a value runs to the next quote of the same kind, so the
      // other kind may appear inside it.
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) Fail("The value of " + attribute + " is not quoted.");
      const char quote = text_[pos_++];
      std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) Fail("The value of " + attribute + " is not closed.");
      std::string value = Decode(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      // Attribute names lose their prefix too, so xml:lang is stored as lang.
      node->attributes.emplace_back(LocalName(attribute), std::move(value));
    }
    for (;;) {
      if (pos_ >= text_.size()) {
        // pos_ moves to the end, but the error names the line where the unclosed element began.
        pos_ = text_.size();
        throw ListFormatError(node->line, "The element <" + tag + "> is never closed.");
      }
      if (At("</")) {
        pos_ += 2;
        std::string closing = ReadName();
        // The full tag, prefix included, must match: </x> does not close <a:x>.
        if (closing != tag) Fail("</" + closing + "> closes <" + tag + ">.");
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '>') Fail("The tag </" + closing + "> is not closed.");
        ++pos_;
        return node;
      }
      if (At("<![CDATA[")) {
        pos_ += 9;
        std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) Fail("Unfinished CDATA section.");
        // CDATA text is copied raw, without entity decoding.
        node->text += text_.substr(pos_, end - pos_);
        pos_ = end + 3;
        continue;
      }
      // Comments and processing instructions inside an element are skipped; a DOCTYPE here still
      // throws.
      if (SkipMarkup()) continue;
      if (text_[pos_] == '<') {
        node->children.push_back(ReadElement(depth + 1));
        continue;
      }
      // Text runs to the next '<' or to the end; if it runs to the end, the next pass reports the
      // element as never closed.
      std::size_t end = text_.find('<', pos_);
      if (end == std::string_view::npos) end = text_.size();
      node->text += Decode(text_.substr(pos_, end - pos_));
      pos_ = end;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string ChildText(const XmlNode &node, std::string_view name) {
  // Only the first child with that exact name is used, trimmed; if there is none, the result is an
  // empty string.
  const XmlNode *child = node.Child(name);
  return child ? Trim(child->text) : std::string();
}

std::vector<ListedStation> ParseXspf(const XmlNode &root) {
  std::vector<ListedStation> stations;
  // trackList must be a direct child of the root; elements other than track inside it are ignored.
  const XmlNode *tracks = root.Child("trackList");
  if (!tracks) throw ListFormatError(root.line, "The XSPF list has no <trackList>.");
  for (const auto &track : tracks->children) {
    if (track->name != "track") continue;
    std::string location;
    std::size_t line = track->line;
    // The first location wins, and line moves to it so that an address error points at the
    // <location> itself.
    for (const auto &child : track->children) {
      if (child->name != "location") continue;
      location = Trim(child->text);
      line = child->line;
      break;
    }
    // A track whose location is missing or blank stops the whole import.
    if (location.empty()) throw ListFormatError(track->line, "A <track> without a <location>.");
    if (!IsWebAddress(location)) NotAnAddress(line, location);
    std::string image = ChildText(*track, "image");
    // A missing title leaves the name empty; an image that is not a web address is dropped.
    stations.push_back({ChildText(*track, "title"), location, IsWebAddress(image) ? image : std::string()});
  }
  return stations;
}

// Outlines with an address are stations; outlines without one are folders
// whose outlines are read in turn.
void ReadOutlines(const XmlNode &parent, std::vector<ListedStation> &stations) {
  for (const auto &outline : parent.children) {
    if (outline->name != "outline") continue;
    // Attribute ignores case, so url= counts as well; an outline with a blank URL is a folder,
    // read recursively, with depth bounded by kMaxXmlDepth in the reader.
    std::string url = Trim(outline->Attribute("URL"));
    if (url.empty()) {
      ReadOutlines(*outline, stations);
      continue;
    }
    if (!IsWebAddress(url)) NotAnAddress(outline->line, url);
    std::string name = Trim(outline->Attribute("text"));
    // The name comes from text, falling back to title when text is blank.
    if (name.empty()) name = Trim(outline->Attribute("title"));
    std::string image = Trim(outline->Attribute("image"));
    stations.push_back({name, url, IsWebAddress(image) ? image : std::string()});
  }
}

std::vector<ListedStation> ParseOpml(const XmlNode &root) {
  const XmlNode *body = root.Child("body");
  // Outlines outside <body>, for example in <head>, are never read.
  if (!body) throw ListFormatError(root.line, "The OPML list has no <body>.");
  std::vector<ListedStation> stations;
  ReadOutlines(*body, stations);
  return stations;
}

// --- writers --------------------------------------------------------------

std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : OneLine(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string WriteM3u(const std::vector<ListedStation> &stations) {
  std::string out = "#EXTM3U\n";
  for (const ListedStation &s : stations) {
    out += "#EXTINF:-1";
    // A quote would end the attribute early; such a logo is left out.
    if (!s.favicon.empty() && s.favicon.find('"') == std::string::npos) out += " tvg-logo=\"" + OneLine(s.favicon) + "\"";
    // OneLine keeps the title and the address on separate lines, which the M3U reader pairs up
    // again.
    out += "," + OneLine(s.name) + "\n" + OneLine(s.url) + "\n";
  }
  return out;
}

std::string WritePls(const std::vector<ListedStation> &stations) {
  std::string out = "[playlist]\n";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // Numbering starts at 1; ParsePls accepts any numbers and sorts by them.
    out += "File" + n + "=" + OneLine(stations[i].url) + "\n";
    out += "Title" + n + "=" + OneLine(stations[i].name) + "\n";
    out += "Length" + n + "=-1\n";
  }
  out += "NumberOfEntries=" + std::to_string(stations.size()) + "\nVersion=2\n";
  return out;
}

std::string WriteXspf(const std::vector<ListedStation> &stations) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
      "  <trackList>\n";
  for (const ListedStation &s : stations) {
    out += "    <track><location>" + XmlEscape(s.url) + "</location><title>" + XmlEscape(s.name) + "</title>";
    if (!s.favicon.empty()) out += "<image>" + XmlEscape(s.favicon) + "</image>";
    out += "</track>\n";
  }
  out += "  </trackList>\n</playlist>\n";
  return out;
}

std::string WriteOpml(const std::vector<ListedStation> &stations) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head><title>Radio stations</title></head>\n"
      "  <body>\n";
  for (const ListedStation &s : stations) {
    // text and URL are the attributes ReadOutlines reads back, and URL is what makes an outline a
    // station.
    out += "    <outline type=\"audio\" text=\"" + XmlEscape(s.name) + "\" URL=\"" + XmlEscape(s.url) + "\"";
    if (!s.favicon.empty()) out += " image=\"" + XmlEscape(s.favicon) + "\"";
    out += "/>\n";
  }
  out += "  </body>\n</opml>\n";
  return out;
}

}  // namespace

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
  // Fallback for a value outside the enumerators.
  return "plain";
}

std::optional<ListFormat> ExportFormatNamed(std::string_view name) noexcept {
  for (ListFormat format : {ListFormat::kM3u, ListFormat::kPls, ListFormat::kXspf, ListFormat::kOpml})
    if (EqualsIgnoreCase(name, ListFormatName(format))) return format;
  return std::nullopt;
}

std::string_view ListContentType(ListFormat format) noexcept {
  switch (format) {
    case ListFormat::kM3u: return "audio/x-mpegurl; charset=utf-8";
    case ListFormat::kPls: return "audio/x-scpls; charset=utf-8";
    case ListFormat::kXspf: return "application/xspf+xml; charset=utf-8";
    case ListFormat::kOpml: return "text/x-opml; charset=utf-8";
    case ListFormat::kPlain: return "text/plain; charset=utf-8";
  }
  return "text/plain; charset=utf-8";
}

ListFormat DetectListFormat(std::string_view text_in) {
  // Detection looks at the trimmed text without kBom; the parsers later read the untrimmed text so
  // their line numbers stay right.
  std::string_view text = TrimView(WithoutBom(text_in));
  if (StartsWithIgnoreCase(text, "#EXTM3U")) return ListFormat::kM3u;
  // A PLS list that lost its header is still one (and told so when read).
  if (StartsWithIgnoreCase(text, "[playlist]") ||
      (StartsWithIgnoreCase(text, "file") && text.size() > 4 && std::isdigit(static_cast<unsigned char>(text[4])) &&
       text.substr(0, text.find_first_of("\r\n")).find('=') != std::string_view::npos))
    return ListFormat::kPls;
  // Anything starting with '<' is taken as XML, and the first element's name decides which kind.
  if (StartsWith(text, "<")) {
    // The first element's name, past declarations and comments.
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
      std::string_view rest = text.substr(at + 1);
      // <? and <! openings are stepped over by moving past their '<', and the search goes on to
      // the next '<'.
      if (StartsWith(rest, "?") || StartsWith(rest, "!")) { ++at; continue; }
      std::size_t end = rest.find_first_of(" \t\r\n/>");
      std::string name = LowerAscii(rest.substr(0, end));
      if (std::size_t colon = name.rfind(':'); colon != std::string::npos) name = name.substr(colon + 1);
      // Only opml picks OPML; any other root name is classed as XSPF, and ParseStationList refuses
      // it later unless it is <playlist>.
      if (name == "opml") return ListFormat::kOpml;
      return ListFormat::kXspf;
    }
  }
  // Without a recognised header, an #EXTINF on any line still marks M3U; otherwise the text is a
  // plain list.
  for (std::string_view line : Lines(text))
    if (StartsWithIgnoreCase(TrimView(line), "#EXTINF")) return ListFormat::kM3u;
  return ListFormat::kPlain;
}

ParsedList ParseStationList(std::string_view text_in) {
  std::string_view text = WithoutBom(text_in);
  if (!IsValidUtf8(text)) throw ListFormatError(0, "The list is not UTF-8 text.");
  ParsedList list;
  list.format = DetectListFormat(text);
  switch (list.format) {
    case ListFormat::kM3u:
    // Plain lists go through the M3U parser; without #EXTINF lines every station simply has no
    // name.
    case ListFormat::kPlain: list.stations = ParseM3uOrPlain(text); break;
    case ListFormat::kPls: list.stations = ParsePls(text); break;
    case ListFormat::kXspf:
    case ListFormat::kOpml: {
      std::unique_ptr<XmlNode> root = XmlReader(text).ReadDocument();
      // The root name is checked again because detection classes any root other than opml as XSPF.
      if (root->name == "opml") list.stations = ParseOpml(*root);
      else if (root->name == "playlist") list.stations = ParseXspf(*root);
      else throw ListFormatError(root->line, "An XML list must be XSPF (<playlist>) or OPML (<opml>), not <" + root->name + ">.");
      break;
    }
  }
  // Even a well-formed list with no entries, such as an empty trackList, is refused.
  if (list.stations.empty()) throw ListFormatError(0, "The list holds no stations.");
  return list;
}

std::string WriteStationList(ListFormat format, const std::vector<ListedStation> &stations) {
  switch (format) {
    case ListFormat::kM3u: return WriteM3u(stations);
    case ListFormat::kPls: return WritePls(stations);
    case ListFormat::kXspf: return WriteXspf(stations);
    case ListFormat::kOpml: return WriteOpml(stations);
    case ListFormat::kPlain: break;
  }
  std::string out;
  // Plain output holds addresses only, so names and logos are lost.
  for (const ListedStation &s : stations) out += OneLine(s.url) + "\n";
  return out;
}

}  // namespace zavora
