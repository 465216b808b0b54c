#pragma once

#include <string>
#include <string_view>
#include <vector>

// Station addresses that answer with a list of streams instead of audio.
// Pure code: the relay reads the answer and asks these what it is.
namespace zavora {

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

}  // namespace zavora
