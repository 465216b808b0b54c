#include "media/IconCache.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"
#include "outside/Crypto.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace zavora {

namespace {

constexpr std::string_view kImageCache = "public, max-age=604800";
constexpr std::string_view kMissCache = "public, max-age=3600";
constexpr std::int64_t kMissSeconds = 6 * 3600;
// A stored image must be longer than this to be served from the cache; a
// fetched body needs at least this many bytes to count as an image.
constexpr std::uint64_t kSmallestImage = 24;

bool HasPrefix(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool IsSvg(std::string_view bytes) {
  std::string head = LowerAscii(TrimView(bytes.substr(0, 256)));
  if (StartsWith(head, "<svg")) return true;
  return StartsWith(head, "<?xml") && Contains(head, "<svg");
}

void AnswerMiss(HttpResponse &response) {
  response.status = 404;
  response.content_type.clear();
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", kMissCache);
  response.body.clear();
}

// True when the miss marker exists and is less than six whole hours old
// (or as far in the future: the clock may have been set back).
bool FreshMiss(const std::filesystem::path &miss) {
  struct stat st {};
  if (::stat(miss.c_str(), &st) != 0) return false;
  std::int64_t age = std::int64_t(std::time(nullptr)) - std::int64_t(st.st_mtime);
  return std::llabs(age) < kMissSeconds;
}

}  // namespace

std::optional<std::string> SniffImageType(std::string_view bytes) {
  if (bytes.size() < 12) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (HasPrefix(bytes, "\x89PNG")) return "image/png";
  if (HasPrefix(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (HasPrefix(bytes, "GIF8")) return "image/gif";
  if (HasPrefix(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (byte(0) == 0 && byte(1) == 0 && (byte(2) == 1 || byte(2) == 2) && byte(3) == 0) return "image/x-icon";
  if (HasPrefix(bytes, "BM")) return "image/bmp";
  if (IsSvg(bytes)) return "image/svg+xml";
  return std::nullopt;
}

std::string IconCache::Key(std::string_view url) { return Md5Hex(url); }

void IconCache::Serve(const std::string &url, HttpResponse &response) const {
  if (!IsWebAddress(url)) {
    response.status = 400;
    response.content_type = "text/plain";
    response.body = "Invalid icon URL";
    return;
  }
  const std::string key = Key(url);
  const std::filesystem::path image = folder_ / (key + ".img");
  const std::filesystem::path type_file = folder_ / (key + ".ct");
  const std::filesystem::path miss = folder_ / (key + ".miss");

  // Cache hit: the open file goes to the server, which streams it.
  if (auto stored_type = ReadWholeFile(type_file)) {
    std::uint64_t size = 0;
    if (auto fd = OpenForReading(image, &size); fd && size > kSmallestImage) {
      std::string type = Trim(*stored_type);
      response.status = 200;
      response.content_type = type.empty() ? "image/png" : type;
      response.SetHeader("Connection", "close");
      response.SetHeader("Cache-Control", kImageCache);
      response.SendFile(std::move(*fd), 0, size);
      return;
    }
  }

  if (FreshMiss(miss)) {
    AnswerMiss(response);
    return;
  }

  CaptureResult fetched = CaptureFetch(kIconProfile, url);
  std::optional<std::string> type = SniffImageType(fetched.body);
  if (fetched.status < 200 || fetched.status >= 400 || fetched.body.size() < kSmallestImage || !type) {
    try {
      WriteFileAtomically(miss, {});
    } catch (const FileError &) {
      // An unwritable cache only costs a fetch on the next request.
    }
    AnswerMiss(response);
    return;
  }

  // Store so that a crash at any point leaves either no usable entry (which
  // is fetched again) or a matching image and type: the old type goes first,
  // each file is replaced whole, and the new type is written last.
  try {
    ::unlink(type_file.c_str());
    WriteFileAtomically(image, fetched.body);
    WriteFileAtomically(type_file, *type + "\n");
    ::unlink(miss.c_str());
  } catch (const FileError &) {
    // Not cached this time; the answer is the same.
  }

  response.status = 200;
  response.content_type = *type;
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", kImageCache);
  response.body = std::move(fetched.body);
}

}  // namespace zavora
