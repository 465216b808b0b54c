/*
 * Turns a list of stations into the text of one export format: WriteStationList dispatches to one
 * writer per format, and kPlain falls through to a bare list of addresses. Every field passes
 * through OneLine first, so a stray newline or tab in a name cannot break the line-based M3U and
 * PLS layouts. The XML writers also escape the five markup characters. ExportFormatNamed and
 * ListContentType map format names and ListFormat values to each other and to HTTP content types.
 */
#include "stations/StationListWriter.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

// One line of text for a format that has no way to carry more.
std::string OneLine(std::string_view text) {
  std::string out;
  // Newlines, carriage returns and tabs become spaces and the result goes through Trim, so
  // "Radio\nOne" becomes "Radio One".
  for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return Trim(out);
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  // OneLine runs first, so escaped text is always a single line; each input character is escaped
  // once, so "A&B" becomes "A&amp;B".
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
    // A duration of -1 marks an endless stream; the title follows the comma, which the M3U reader
    // takes as the first comma outside quotes.
    out += "#EXTINF:-1";
    // A quote would end the attribute early; such a logo is left out.
    if (!s.favicon.empty() && s.favicon.find('"') == std::string::npos) out += " tvg-logo=\"" + OneLine(s.favicon) + "\"";
    out += "," + OneLine(s.name) + "\n" + OneLine(s.url) + "\n";
  }
  return out;
}

std::string WritePls(const std::vector<ListedStation> &stations) {
  std::string out = "[playlist]\n";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    // Entries are numbered from 1, so the third station writes File3, Title3 and Length3.
    const std::string n = std::to_string(i + 1);
    out += "File" + n + "=" + OneLine(stations[i].url) + "\n";
    out += "Title" + n + "=" + OneLine(stations[i].name) + "\n";
    out += "Length" + n + "=-1\n";
  }
  // An empty vector still gives the header, NumberOfEntries=0 and Version=2.
  out += "NumberOfEntries=" + std::to_string(stations.size()) + "\nVersion=2\n";
  return out;
}

std::string WriteXspf(const std::vector<ListedStation> &stations) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
      "  <trackList>\n";
  for (const ListedStation &s : stations) {
    out += "    <track><location>" + XmlEscape(s.url) + "</location><title>" + XmlEscape(s.name) + "</title>";
    // An empty favicon writes no <image> element at all, rather than an empty one.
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
    out += "    <outline type=\"audio\" text=\"" + XmlEscape(s.name) + "\" URL=\"" + XmlEscape(s.url) + "\"";
    if (!s.favicon.empty()) out += " image=\"" + XmlEscape(s.favicon) + "\"";
    out += "/>\n";
  }
  out += "  </body>\n</opml>\n";
  return out;
}

}  // namespace

std::optional<ListFormat> ExportFormatNamed(std::string_view name) noexcept {
  // kPlain is left out of the loop, so the name "plain" yields nullopt and only the four file
  // formats can be chosen by name.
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
  // Reached only if format holds a value outside the enumerators.
  return "text/plain; charset=utf-8";
}

std::string WriteStationList(ListFormat format, const std::vector<ListedStation> &stations) {
  switch (format) {
    case ListFormat::kM3u: return WriteM3u(stations);
    case ListFormat::kPls: return WritePls(stations);
    case ListFormat::kXspf: return WriteXspf(stations);
    case ListFormat::kOpml: return WriteOpml(stations);
    case ListFormat::kPlain: break;
  }
  // kPlain breaks out of the switch to here: one address a line, each ending in a newline, with
  // names and logos dropped.
  std::string out;
  for (const ListedStation &s : stations) out += OneLine(s.url) + "\n";
  return out;
}

}  // namespace zavora
