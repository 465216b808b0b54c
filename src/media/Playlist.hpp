#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The engine's one playlist reader: M3U, PLS, XSPF, ASX, OPML and plain lists
// of addresses. Pure code, used two ways that must not change each other's
// answers:
// - a station's answer (the relay, the station check, "/api/stations/stream"):
//   the stream addresses a player can try, read leniently, since stations
//   serve lists with stray lines, relative entries and broken XML that other
//   players still play (DetectPlaylist, ParsePlaylist);
// - a list a person imports into own stations: names, addresses and logos,
//   read strictly, all or nothing, with the line of the first fault
//   (DetectListFormat, ParseStationList). Writing lists back is the
//   stations folder's (StationListWriter).
// Both read lines, the byte order mark and PLS entries the same way.
namespace zavora {

// --- a station's answer --------------------------------------------------

enum class PlaylistKind {
  kNone,  // not a playlist (audio, or something else)
  kPls,   // "[playlist]" with File1=..., also "[Reference]" with Ref1=...
  kM3u,   // a plain list of addresses, with or without "#EXTM3U"
  kHls,   // an HLS media or master playlist (segments, not stations)
  kXspf,  // <playlist><trackList><track><location>
  kAsx,   // <asx><entry><ref href="...">
};

// Most bytes of a playlist the relay reads; a longer answer is not one.
inline constexpr std::size_t kMaxPlaylistBytes = 512 * 1024;

// What an answer is, by its first bytes (`head`, a few dozen are enough)
// and its content type (lowered, no parameters). Playlist signatures in the
// bytes win over the content type, since servers label .pls files as audio
// and audio as text/plain; an audio content type with no signature is
// audio. An M3U answer is told apart from HLS only by its whole body: see
// RefinePlaylistKind.
PlaylistKind DetectPlaylist(std::string_view content_type, std::string_view head);

// kM3u becomes kHls when the whole body carries HLS tags; other kinds stay.
PlaylistKind RefinePlaylistKind(PlaylistKind kind, std::string_view body);

// The stream addresses of a playlist in their order, http and https only,
// at most 64. Relative M3U entries are resolved against `base_url`.
std::vector<std::string> ParsePlaylist(PlaylistKind kind, std::string_view body, std::string_view base_url);

// --- a list of stations --------------------------------------------------

enum class ListFormat { kM3u, kPls, kXspf, kOpml, kPlain };

// "m3u", "pls", "xspf", "opml", "plain".
std::string_view ListFormatName(ListFormat format) noexcept;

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

}  // namespace zavora
