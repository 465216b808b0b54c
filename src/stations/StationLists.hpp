#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Station lists in the playlist formats other players read and write:
// extended M3U, PLS, XSPF, OPML, and a plain list of addresses. Pure code:
// the import and export routes hand text in and take text out.
namespace zavora {

enum class ListFormat { kM3u, kPls, kXspf, kOpml, kPlain };

// "m3u", "pls", "xspf", "opml", "plain".
std::string_view ListFormatName(ListFormat format) noexcept;
// The four formats a list is exported in, by name (case-insensitive).
std::optional<ListFormat> ExportFormatNamed(std::string_view name) noexcept;
// The content type and file extension of an exported list.
std::string_view ListContentType(ListFormat format) noexcept;

// One station of a list: `url` is an http or https address; `name` and
// `favicon` may be empty.
struct ListedStation {
  std::string name;
  std::string url;
  std::string favicon;
  bool operator==(const ListedStation &) const = default;
};

// A list that cannot be read; `line` is the 1-based line where reading
// stopped (0 when the fault has no line), and what() names it for the user.
class ListFormatError : public std::runtime_error {
 public:
  ListFormatError(std::size_t line, const std::string &message);
  std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

// The format of `text`, judged by its content alone (a file name may lie):
// "#EXTM3U" or "#EXTINF" lines are M3U, "[playlist]" (or a first line "File1=") is PLS, an XML root
// named playlist is XSPF and one named opml is OPML; anything else is a plain
// list of addresses. A UTF-8 byte order mark is skipped.
ListFormat DetectListFormat(std::string_view text);

struct ParsedList {
  ListFormat format = ListFormat::kPlain;
  std::vector<ListedStation> stations;
};

// Reads every station of `text` in its detected format, in order. Entries
// whose address is not http or https, and lines or elements that do not
// belong to the format, stop the reading: nothing is taken from a list that
// is only partly understood. Throws ListFormatError on error.
ParsedList ParseStationList(std::string_view text);

// The list in `format` (kPlain: one address a line). Names and addresses
// are written as given, escaped as the format requires.
std::string WriteStationList(ListFormat format, const std::vector<ListedStation> &stations);

}  // namespace zavora
