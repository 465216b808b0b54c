// What a station sends: its ICY stream, header lines and playlists. The
// demuxer's audio is the input less its framing whatever the piece sizes;
// every text that reaches an answer is valid UTF-8 without control
// characters; playlist entries are http or https addresses only.
#include "common/Text.hpp"
#include "media/IcyMetadata.hpp"
#include "media/Playlist.hpp"

#include <cstdlib>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::size_t metaint = size > 0 ? 1 + data[0] % 64 : 1;

  std::string whole, pieces;
  std::vector<std::string> blocks_whole, blocks_pieces;
  IcyDemuxer one(metaint), many(metaint);
  one.Feed(text, whole, blocks_whole);
  for (std::size_t at = 0; at < size; at += 3) many.Feed(text.substr(at, 3), pieces, blocks_pieces);
  if (whole != pieces || blocks_whole != blocks_pieces || whole.size() > size) std::abort();

  for (const std::string &block : blocks_whole) {
    if (std::optional<std::string> title = StreamTitleOf(block)) {
      std::string clean = DecodeStationText(*title);
      if (!IsValidUtf8(clean)) std::abort();
      for (unsigned char c : clean)
        if (c < 0x20 || c == 0x7F) std::abort();
    }
  }
  StreamHeaders headers;
  headers.TakeLine(text);
  if (!IsValidUtf8(headers.name) || !IsValidUtf8(headers.genre)) std::abort();

  for (PlaylistKind kind : {PlaylistKind::kPls, PlaylistKind::kM3u, PlaylistKind::kXspf, PlaylistKind::kAsx}) {
    for (const std::string &entry : ParsePlaylist(kind, text, "http://host/dir/list")) {
      if (!StartsWithIgnoreCase(entry, "http://") && !StartsWithIgnoreCase(entry, "https://")) std::abort();
      if (entry.find_first_of("\r\n") != std::string::npos) std::abort();
    }
  }
  DetectPlaylist("", text);
  return 0;
}
