#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a page that joins a running station needs before the audio.
//
// Most station formats (MP3, AAC) can be decoded from any byte: the decoder
// finds the next frame. Two cannot: a WAV stream says its sample format only
// in the RIFF chunks before the samples, and an Ogg stream only in its header
// pages. StreamStart reads the first bytes of a station, keeps that header,
// and tells where in later audio a joining page may start: an Ogg page
// boundary, or a whole sample frame of WAV data.
namespace zavora {

class StreamStart {
 public:
  // The station's audio in order, from its first byte. Bytes after the
  // header only advance the count.
  void Feed(std::string_view bytes);

  // True once the header is known, or the format has none.
  bool Complete() const noexcept { return state_ != State::kReading; }
  // The bytes a joining page gets first; empty for formats without a header.
  const std::string &Header() const noexcept { return header_; }

  // `data` is the station's audio from byte `position` on. The offset in
  // `data` where a joining page may start, or npos when none lies in it.
  std::size_t StartOffset(std::uint64_t position, std::string_view data) const;

 private:
  enum class State { kReading, kNone, kWav, kOgg };
  enum class Format { kUnknown, kWav, kOgg };

  // Reads what `seen_` holds so far; sets the state when the header is known.
  void Examine();
  void ExamineWav();
  void ExamineOgg();

  State state_ = State::kReading;
  Format format_ = Format::kUnknown;
  std::string seen_;    // the first bytes, while the header is being read
  std::string header_;  // the header, once known
  std::uint64_t data_start_ = 0;  // WAV: where the samples begin
  std::uint32_t frame_bytes_ = 1;  // WAV: bytes of one sample frame
};

}  // namespace zavora
