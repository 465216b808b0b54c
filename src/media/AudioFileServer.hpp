#pragma once

#include "common/HttpMessage.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

// Audio files served with HTTP byte ranges (RFC 9110 section 14), so that a
// player can seek: the whole file is streamed from its open descriptor by the
// server; a part answer carries at most kMaxPartBytes and is read here.
namespace zavora {

inline constexpr std::uint64_t kMaxPartBytes = 2097152;

// What a "Range" header asks of a file of `size` bytes.
struct RangeDecision {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive; a part is at most kMaxPartBytes long
};

// Only "bytes=" ranges count, and only the first range of a list; numbers
// that do not parse (or overflow) take their defaults; a range past the end
// is cut to the file; an empty or reversed range is unsatisfiable. A header
// on an empty file is ignored.
RangeDecision DecideRange(std::string_view range_header, std::uint64_t size) noexcept;

// Answers a GET for the file at `path`: 200 with the whole file, 206 with a
// part, 416, 404 when there is no such file, 500 when the part cannot be
// read. Takes no lock; the file may be growing (a recording).
void ServeAudioFile(const std::filesystem::path &path, const HttpRequest &request, HttpResponse &response);

}  // namespace zavora
