#pragma once

#include "media/Playlist.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zavora {

// Bytes looked at before an answer is taken for audio, a playlist or a page.
inline constexpr std::size_t kSniffBytes = 64;

// What a station's answer turned out to be.
enum class AnswerKind {
  kUndecided,  // too few bytes so far
  kAudio,      // a stream to relay
  kPlaylist,   // a playlist (or HLS) whose body is gathered
  kHttpError,  // a status outside 2xx
  kNotAudio,   // a page or other text
};

// Tells from a station's answer (its status, content type and first body
// bytes) whether it is audio, a playlist or neither. Pure: the caller does
// the network and hands in what arrived. Not thread-safe; one per answer.
class AnswerSniffer {
 public:
  // Takes the next body bytes and decides once kSniffBytes have arrived.
  // Once the answer is audio, the bytes are the caller's: take the held
  // ones with TakeHead and pass no more here. After a rejection bytes are
  // ignored.
  AnswerKind Feed(long status, std::string_view content_type, std::string_view bytes);

  // At the end of the answer: a short answer (a small playlist, a tiny error
  // page) is decided on what arrived. Nothing at all stays undecided.
  AnswerKind Finish(long status, std::string_view content_type);

  // False once the answer is rejected or a playlist grew past
  // kMaxPlaylistBytes: the caller stops reading.
  bool WantsMore() const noexcept;

  AnswerKind Kind() const noexcept { return kind_; }
  // The status the decision was made on.
  long Status() const noexcept { return status_; }
  // The playlist's kind as its first bytes show it (kNone unless kPlaylist).
  PlaylistKind Playlist() const noexcept { return playlist_; }
  // The bytes held: the first bytes while undecided; a playlist's body.
  const std::string &Held() const noexcept { return held_; }
  // Hands over the bytes held when the answer turned out to be audio.
  std::string TakeHead();

 private:
  void Decide(long status, std::string_view content_type);

  AnswerKind kind_ = AnswerKind::kUndecided;
  long status_ = 0;
  PlaylistKind playlist_ = PlaylistKind::kNone;
  std::string held_;
};

}  // namespace zavora
