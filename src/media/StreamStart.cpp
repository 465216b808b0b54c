#include "media/StreamStart.hpp"

#include <algorithm>

namespace zavora {

namespace {

// A header larger than this is not waited for: the joining page starts
// without one, as it did before.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr std::size_t kOggPageHeader = 27;
constexpr std::uint64_t kNoGranule = ~std::uint64_t(0);

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
  return value;
}

std::uint64_t Le64(std::string_view bytes, std::size_t at) {
  return std::uint64_t(Le32(bytes, at)) | (std::uint64_t(Le32(bytes, at + 4)) << 32);
}

bool OggPageAt(std::string_view bytes, std::size_t at) {
  return bytes.size() - at >= 5 && bytes.substr(at, 4) == "OggS" && bytes[at + 4] == 0;
}

}  // namespace

void StreamStart::Feed(std::string_view bytes) {
  if (state_ != State::kReading || bytes.empty()) return;
  seen_.append(bytes);
  Examine();
  if (state_ == State::kReading && seen_.size() > kMaxHeaderBytes) state_ = State::kNone;
  if (state_ != State::kReading) seen_ = std::string();
}

void StreamStart::Examine() {
  if (format_ == Format::kUnknown) {
    if (seen_.size() < 12) {
      // Too short to tell, unless it already differs from both formats.
      std::string_view view(seen_);
      if (!std::string_view("RIFF").starts_with(view.substr(0, 4)) &&
          !std::string_view("OggS").starts_with(view.substr(0, 4)))
        state_ = State::kNone;
      return;
    }
    if (seen_.compare(0, 4, "RIFF") == 0 && seen_.compare(8, 4, "WAVE") == 0) format_ = Format::kWav;
    else if (OggPageAt(seen_, 0)) format_ = Format::kOgg;
    else state_ = State::kNone;
  }
  if (format_ == Format::kWav) ExamineWav();
  else if (format_ == Format::kOgg) ExamineOgg();
}

// RIFF chunks after "WAVE": each an id, a little-endian size and its bytes,
// padded to an even length, up to the "data" chunk whose bytes are samples.
void StreamStart::ExamineWav() {
  std::string_view view(seen_);
  std::size_t at = 12;
  std::uint32_t frame = 0;
  while (view.size() - at >= 8) {
    std::string_view id = view.substr(at, 4);
    std::uint32_t size = Le32(view, at + 4);
    if (id == "data") {
      if (frame == 0) break;  // samples before their format: not a WAV we can join
      header_.assign(view.substr(0, at + 8));
      data_start_ = at + 8;
      frame_bytes_ = frame;
      state_ = State::kWav;
      return;
    }
    std::uint64_t next = std::uint64_t(at) + 8 + size + (size & 1);
    if (next > kMaxHeaderBytes) break;
    if (next > view.size()) return;  // the rest of this chunk is still to come
    if (id == "fmt " && size >= 16) frame = static_cast<unsigned char>(view[at + 8 + 12]) |
                                            (static_cast<unsigned char>(view[at + 8 + 13]) << 8);
    at = std::size_t(next);
  }
  if (view.size() - at >= 8 || at > kMaxHeaderBytes) state_ = State::kNone;
}

// Ogg pages from the first: those that end no packet of audio (granule
// position 0, or none) carry the codec's headers; the first page with a
// granule position is audio.
void StreamStart::ExamineOgg() {
  std::string_view view(seen_);
  std::size_t at = 0;
  while (true) {
    if (view.size() - at < kOggPageHeader) return;
    if (!OggPageAt(view, at)) break;
    std::size_t segments = static_cast<unsigned char>(view[at + 26]);
    if (view.size() - at < kOggPageHeader + segments) return;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(view[at + kOggPageHeader + i]);
    std::size_t page = kOggPageHeader + segments + body;
    std::uint64_t granule = Le64(view, at + 6);
    if (granule != 0 && granule != kNoGranule) {
      if (at == 0) break;
      header_.assign(view.substr(0, at));
      state_ = State::kOgg;
      return;
    }
    if (view.size() - at < page) return;
    at += page;
  }
  state_ = State::kNone;
}

std::size_t StreamStart::StartOffset(std::uint64_t position, std::string_view data) const {
  switch (state_) {
    case State::kReading:
    case State::kNone: return 0;
    case State::kWav: {
      if (position < data_start_) {
        std::uint64_t skip = data_start_ - position;
        return skip < data.size() ? std::size_t(skip) : std::string_view::npos;
      }
      std::uint64_t into = (position - data_start_) % frame_bytes_;
      std::size_t offset = into == 0 ? 0 : std::size_t(frame_bytes_ - into);
      return offset < data.size() ? offset : std::string_view::npos;
    }
    case State::kOgg:
      for (std::size_t at = data.find("OggS"); at != std::string_view::npos; at = data.find("OggS", at + 1))
        if (OggPageAt(data, at)) return at;
      return std::string_view::npos;
  }
  return 0;
}

}  // namespace zavora
