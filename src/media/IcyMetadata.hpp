#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ICY (SHOUTcast/Icecast) side channel of a station's stream: the
// metadata blocks woven into the audio, the titles they carry and the
// "icy-*" answer headers. Pure code; the relay feeds it what the network
// gives.
namespace zavora {

// Takes the metadata blocks out of a stream whose answer said
// "icy-metaint: N": N audio bytes, one length byte L, 16 x L bytes of
// metadata (L = 0: no block), then again. Bytes may arrive in pieces of
// any size; a block split across pieces is kept until it is whole. With an
// interval of 0 every byte is audio.
class IcyDemuxer {
 public:
  explicit IcyDemuxer(std::size_t metaint = 0) noexcept : metaint_(metaint), audio_left_(metaint) {}

  // Appends the audio bytes of `in` to `audio` and each completed, non-empty
  // metadata block (trailing NUL padding removed) to `blocks`.
  void Feed(std::string_view in, std::string &audio, std::vector<std::string> &blocks);

  std::size_t Metaint() const noexcept { return metaint_; }
  // Bytes until the current part ends: the rest of an audio run, the length
  // byte, or the rest of a block. A Feed of at most this many gives audio or
  // a block, never both, so a caller that needs their order feeds in such
  // steps.
  std::size_t PartLeft() const noexcept {
    if (metaint_ == 0) return std::numeric_limits<std::size_t>::max();
    if (in_block_) return meta_left_;
    return audio_left_ > 0 ? audio_left_ : 1;
  }

 private:
  std::size_t metaint_;
  std::size_t audio_left_;     // audio bytes before the next length byte
  std::size_t meta_left_ = 0;  // metadata bytes still missing of the current block
  bool in_block_ = false;      // the length byte was read; collecting the block
  std::string block_;
};

// The value of "StreamTitle" in a metadata block ("StreamTitle='...';..."),
// as raw bytes. A quote inside the title ("Guns N' Roses") does not end it:
// the value ends at the "';" that is followed by the end of the block or the
// next "Name=". nullopt when the block carries no StreamTitle or is not in
// that form (a block whose length byte pointed past the real data).
std::optional<std::string> StreamTitleOf(std::string_view block);

// Station text as UTF-8: taken as UTF-8 when it is valid UTF-8, else as
// Windows-1252; control characters (C0, DEL and C1) removed, blanks around
// it trimmed.
std::string DecodeStationText(std::string_view raw);

// "Artist - Song" split at the first " - "; both empty when there is none.
struct TitleParts {
  std::string artist;
  std::string song;
};
TitleParts SplitTitle(std::string_view title);

// What the answer headers of a stream say, gathered line by line. A status
// line starts a new answer (a redirect's headers are forgotten).
struct StreamHeaders {
  long status = 0;
  std::string content_type;  // lowered, without parameters
  std::size_t metaint = 0;
  std::string name;    // icy-name, decoded
  std::string genre;   // icy-genre, decoded
  int bitrate = 0;     // icy-br in kbit/s; 0 when unknown

  void TakeLine(std::string_view line);
};

}  // namespace zavora
