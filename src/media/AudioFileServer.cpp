/*
 * Serves an audio file for a GET. DecideRange turns the Range header into whole, part or
 * unsatisfiable. ServeAudioFile then hands the whole file's open descriptor to the server, reads a
 * part into memory through ReadExactly, or sends 416. The size comes from the same open call that
 * supplies the descriptor.
 */
#include "media/AudioFileServer.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "media/MediaText.hpp"

#include <cerrno>
#include <unistd.h>

namespace zavora {

namespace {

constexpr std::string_view kFileNotFound = "Audio file not found.";
constexpr std::string_view kSegmentFailed = "Could not read requested audio segment.";

void AudioHeaders(HttpResponse &response, const std::filesystem::path &path) {
  response.content_type = AudioMimeType(path.filename().string());
  response.SetHeader("Accept-Ranges", "bytes");
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("Connection", "close");
}

// Reads exactly `length` bytes at `offset`; false on a read error or when
// the file ends first (it shrank since it was opened).
bool ReadExactly(int fd, std::uint64_t offset, std::uint64_t length, std::string &out) {
  out.resize(size_t(length));
  std::uint64_t done = 0;
  while (done < length) {
    // pread reads at an absolute offset without moving the descriptor's position; a return of 0
    // means the file ended early, and EINTR is retried.
    ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::uint64_t(n);
  }
  return true;
}

}  // namespace

RangeDecision DecideRange(std::string_view range_header, std::uint64_t size) noexcept {
  RangeDecision decision;
  std::string_view header = TrimView(range_header);
  // With no "bytes=" header, or on an empty file, the decision stays kWhole.
  if (size == 0 || !StartsWithIgnoreCase(header, "bytes=")) return decision;

  std::string_view spec = TrimView(header.substr(6));
  // Only the first range of a list is kept: "bytes=0-9,20-29" uses 0-9.
  if (size_t comma = spec.find(','); comma != std::string_view::npos) spec = spec.substr(0, comma);

  // Signed arithmetic wide enough that no header value can overflow it.
  using Wide = __int128;
  Wide start = 0;
  Wide end = Wide(size) - 1;
  // A spec with no dash keeps 0..size-1, which is a part covering the whole file.
  if (size_t dash = spec.find('-'); dash != std::string_view::npos) {
    std::string_view a = TrimView(spec.substr(0, dash));
    std::string_view b = TrimView(spec.substr(dash + 1));
    if (!a.empty()) {
      start = ParseInt(a).value_or(0);
      if (!b.empty()) end = ParseInt(b).value_or(std::int64_t(size - 1));
    } else if (!b.empty()) {
      // A suffix range counts back from the end: with size 1000, "bytes=-200" gives 800-999, and
      // "-5000" is clamped to start at 0.
      start = Wide(size) - ParseInt(b).value_or(0);
      if (start < 0) start = 0;
    }
  }
  if (start < 0) start = 0;
  if (end >= Wide(size)) end = Wide(size) - 1;
  // For example, "bytes=-0" makes start equal to size, so end (size-1) is below it and the range
  // is unsatisfiable.
  if (end < start) {
    decision.kind = RangeDecision::kUnsatisfiable;
    return decision;
  }
  // Long ranges are cut to kMaxPartBytes: on a 10 MiB file "bytes=0-" becomes 0-2097151, so a part
  // never holds more than that in memory.
  if (end - start + 1 > Wide(kMaxPartBytes)) end = start + Wide(kMaxPartBytes) - 1;
  decision.kind = RangeDecision::kPart;
  decision.start = std::uint64_t(start);
  decision.end = std::uint64_t(end);
  return decision;
}

void ServeAudioFile(const std::filesystem::path &path, const HttpRequest &request, HttpResponse &response) {
  std::uint64_t size = 0;
  std::optional<UniqueFd> fd = OpenForReading(path, &size);
  if (!fd) {
    SendError(response, 404, kFileNotFound);
    return;
  }
  RangeDecision range = DecideRange(request.Header("Range"), size);
  switch (range.kind) {
    case RangeDecision::kWhole:
      response.status = 200;
      AudioHeaders(response, path);
      if (size > 0) response.SendFile(std::move(*fd), 0, size);
      else response.body.clear();
      return;
    case RangeDecision::kUnsatisfiable:
      // The response is reset so that nothing set on it earlier reaches the 416, which carries
      // only the total size.
      response = HttpResponse();
      response.status = 416;
      response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      return;
    case RangeDecision::kPart:
      break;
  }
  std::uint64_t length = range.end - range.start + 1;
  std::string bytes;
  if (!ReadExactly(fd->Get(), range.start, length, bytes)) {
    SendError(response, 500, kSegmentFailed);
    return;
  }
  // The reason phrase is the server's standard "Partial Content".
  response.status = 206;
  AudioHeaders(response, path);
  response.SetHeader("Content-Range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) +
                                          "/" + std::to_string(size));
  response.body = std::move(bytes);
}

}  // namespace zavora
