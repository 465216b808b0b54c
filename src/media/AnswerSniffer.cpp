/*
 * Classifies a station's answer once. Bytes are held until kSniffBytes arrive or the answer ends,
 * and then Decide judges the status, the playlist and the markup in that order. After that a
 * playlist keeps gathering its body, audio hands its held bytes out through TakeHead, and a
 * rejection ignores all further bytes.
 */
#include "media/AnswerSniffer.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

// Text and HTML error pages are not audio, whatever else they claim.
bool LooksLikeAudio(std::string_view content_type, std::string_view head) {
  if (StartsWith(content_type, "text/") || Contains(content_type, "html") || content_type == "application/json" ||
      content_type == "application/xml")
    return false;
  size_t i = 0;
  while (i < head.size() && static_cast<unsigned char>(head[i]) <= 32) ++i;
  // Leading whitespace and control bytes are skipped; a first visible '<' means markup, while
  // bytes that are all blank count as audio.
  return i == head.size() || head[i] != '<';
}

}  // namespace

AnswerKind AnswerSniffer::Feed(long status, std::string_view content_type, std::string_view bytes) {
  switch (kind_) {
    case AnswerKind::kUndecided:
      held_.append(bytes);
      if (held_.size() >= kSniffBytes) Decide(status, content_type);
      break;
    case AnswerKind::kPlaylist:
      held_.append(bytes);
      break;
    case AnswerKind::kAudio:
    case AnswerKind::kHttpError:
    case AnswerKind::kNotAudio:
      break;
  }
  return kind_;
}

AnswerKind AnswerSniffer::Finish(long status, std::string_view content_type) {
  // An answer with no bytes and no status was never answered, so it stays undecided.
  if (kind_ == AnswerKind::kUndecided && (!held_.empty() || status != 0)) Decide(status, content_type);
  return kind_;
}

bool AnswerSniffer::WantsMore() const noexcept {
  return kind_ != AnswerKind::kHttpError && kind_ != AnswerKind::kNotAudio && held_.size() <= kMaxPlaylistBytes;
}

std::string AnswerSniffer::TakeHead() {
  std::string head = std::move(held_);
  // A moved-from string's contents are unspecified; clearing it leaves the held bytes definitely
  // empty.
  held_.clear();
  return head;
}

void AnswerSniffer::Decide(long status, std::string_view content_type) {
  status_ = status;
  // The status is judged first, so a 404 whose body looks like a playlist is still an HTTP error.
  if (status < 200 || status >= 300) {
    kind_ = AnswerKind::kHttpError;
  } else if ((playlist_ = DetectPlaylist(content_type, held_)) != PlaylistKind::kNone) {
    kind_ = AnswerKind::kPlaylist;
  } else if (!LooksLikeAudio(content_type, held_)) {
    kind_ = AnswerKind::kNotAudio;
  } else {
    kind_ = AnswerKind::kAudio;
  }
}

}  // namespace zavora
