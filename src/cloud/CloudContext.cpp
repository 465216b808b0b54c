/*
 * Implements the shared service context and the helpers the routes use to read request bodies.
 * Archive and release bytes go to the store's blobs when KeepsBytes is true, else to files under
 * the data folder through FileBlobWriter and FileBlobReader; each Begin and Open method makes that
 * choice on every call. An injected clock drives Now and, scaled to milliseconds, both guess
 * limiters. ReadJsonBody chains ReadBodyText (size cap, optional gzip) and ParseJsonBody, and each
 * helper writes its error answer into the response before returning nullopt.
 */
#include "cloud/CloudContext.hpp"

#include "cloud/SecretHash.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/Deflate.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace zavora::cloud {

namespace {

constexpr std::string_view kBodyTooLarge = "The request body is larger than this service accepts for this call.";
constexpr std::string_view kNotJsonObject = "The request body must be a JSON object.";
constexpr std::string_view kBadGzip = "The request body is not valid gzip data.";

// Written bytes the disk is asked to take while an upload goes on, so that
// the disk works while the rest arrives and the commit's fsync is short.
constexpr std::uint64_t kWriteBackEvery = 8u << 20;

// A file written whole (AtomicFile) and, given a listing, its archive's
// record added after the rename; the file goes again when the record
// cannot be added.
class FileBlobWriter : public BlobWriter {
 public:
  FileBlobWriter(const std::filesystem::path &path, CloudStore &store)
      : path_(path), file_(path, FileAccess::kOwnerOnly), store_(store) {}
  void Write(std::string_view bytes) override {
    file_.Write(bytes);
    // Counts bytes since the last write-back, so a 20 MiB upload sent in 1 MiB pieces starts
    // write-back at 8 MiB and again at 16 MiB.
    if (file_.BytesWritten() - written_back_ >= kWriteBackEvery) {
      file_.StartWriteBack();
      written_back_ = file_.BytesWritten();
    }
  }
  std::uint64_t Size() const noexcept override { return file_.BytesWritten(); }
  // The rename comes before AddArchive; the removal's own error is ignored, so the store's
  // exception is the one that reaches the caller. Without a listing, as for release files, only
  // the rename happens.
  void Commit(const ArchiveRecord *listing) override {
    file_.Commit();
    if (!listing) return;
    try {
      store_.AddArchive(*listing);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      throw;
    }
  }

 private:
  std::filesystem::path path_;
  AtomicFile file_;
  CloudStore &store_;
  std::uint64_t written_back_ = 0;
};

class FileBlobReader : public BlobReader {
 public:
  explicit FileBlobReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // Retries when read is interrupted by a signal; 0 means end of file, and any other failure
  // throws.
  std::size_t Read(char *buffer, std::size_t max) override {
    while (true) {
      ssize_t n = ::read(fd_.Get(), buffer, max);
      if (n >= 0) return std::size_t(n);
      if (errno != EINTR) throw FileError("Could not read a stored backup.");
    }
  }

 private:
  UniqueFd fd_;
};

}  // namespace

// settings is moved into settings_, so archives_ and releases_dir_ must be built from settings_.
// MsClock reads clock_, which works because clock_ is declared, and so initialized, before both
// limiters.
CloudContext::CloudContext(CloudStore &store, CloudSettings settings, Clock clock)
    : store_(store),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      archives_(settings_.data_dir / "archives"),
      releases_dir_(settings_.data_dir / "releases"),
      vault_guesses_(store, "vault", MsClock(), settings_.guess_rules),
      room_guesses_(store, "room", MsClock(), settings_.guess_rules) {
  // Only the releases folder is created here; failing throws, so no context exists without it.
  if (!CreatePrivateFolder(releases_dir_)) throw FileError("Could not create the folder " + releases_dir_.string() + ".");
}

// An injected clock counts seconds and the limiters take milliseconds: a clock reading 1700 gives
// 1700000. The lambda captures this, so it is valid only while the context lives.
AttemptLimiter::Clock CloudContext::MsClock() const {
  if (!clock_) return {};  // the wall clock, which every instance shares
  return [this] { return clock_() * 1000; };
}

// An id that FileOf rejects throws before any file is made.
std::unique_ptr<BlobWriter> CloudContext::BeginArchive(std::string_view id) {
  if (store_.KeepsBytes()) return store_.BeginBlob(id);
  std::optional<std::filesystem::path> file = archives_.FileOf(id);
  if (!file) throw FileError("Not an archive id.");
  return std::make_unique<FileBlobWriter>(*file, store_);
}

// An id FileOf rejects gives nullptr as well, the same as a file that cannot be opened.
std::unique_ptr<BlobReader> CloudContext::OpenArchive(std::string_view id) {
  if (store_.KeepsBytes()) return store_.OpenBlob(id);
  std::optional<std::filesystem::path> path = archives_.FileOf(id);
  std::optional<UniqueFd> fd = path ? OpenForReading(*path) : std::nullopt;
  if (!fd) return nullptr;
  return std::make_unique<FileBlobReader>(std::move(*fd));
}

// A store that keeps the bytes needs nothing here.
void CloudContext::DropArchiveBytes(std::string_view id) noexcept {
  if (!store_.KeepsBytes()) archives_.Remove(id);
}

// FileInFolder checks the name against the releases folder; a rejected name throws.
std::unique_ptr<BlobWriter> CloudContext::BeginReleaseFile(std::string_view name) {
  if (store_.KeepsBytes()) return store_.BeginBlob(name);
  std::optional<std::filesystem::path> file = FileInFolder(releases_dir_, std::string(name));
  if (!file) throw FileError("Not a release file name.");
  return std::make_unique<FileBlobWriter>(*file, store_);
}

// Without an injected clock, the real Unix time.
std::int64_t CloudContext::Now() const { return clock_ ? clock_() : UnixSeconds(); }

// A remembered pair skips scrypt. Only a match is remembered, so a wrong secret pays the full hash
// each time.
bool CloudContext::SecretMatchesFor(std::string_view target, std::string_view secret, std::string_view stored) {
  if (verified_.Known(target, secret)) return true;
  if (!SecretMatches(secret, stored)) return false;
  verified_.Remember(target, secret);
  return true;
}

std::string CloudContext::ClientAddress(const HttpRequest &request) const {
  const std::string &peer = request.remote_address;
  // The header is read only when behind_proxy is set and the peer is IPv4 loopback (127.x) or ::1;
  // any other peer gets its own address, so a remote client cannot pick its address by sending the
  // header.
  if (!settings_.behind_proxy || !(StartsWith(peer, "127.") || peer == "::1")) return peer;
  std::string forwarded = request.Header("X-Forwarded-For");
  // The proxy appends the address it saw: the last item is the one to trust.
  std::string last = Trim(std::string_view(forwarded).substr(forwarded.rfind(',') == std::string::npos
                                                                 ? 0
                                                                 : forwarded.rfind(',') + 1));
  // A missing header yields an empty item, so the peer is used; an item over 64 characters is
  // refused too. With "A, B" the result is the trimmed "B".
  if (last.empty() || last.size() > 64) return peer;
  return last;
}

std::optional<std::string> ReadBodyText(const HttpRequest &request, HttpResponse &response, std::uint64_t cap) {
  // The size is checked before a spooled body is read into memory, so an oversized body is refused
  // without loading it.
  const std::uint64_t size = request.spooled_body ? request.spooled_body->Size() : request.body.size();
  if (size > cap) {
    SendError(response, 413, kBodyTooLarge);
    return std::nullopt;
  }
  std::string sent = request.spooled_body ? request.spooled_body->ReadAll() : request.body;
  if (!EqualsIgnoreCase(Trim(request.Header("Content-Encoding")), "gzip")) return sent;
  std::string unpacked;
  // Any exception from Gunzip is answered as bad gzip with 400.
  try {
    unpacked = Gunzip(sent, std::size_t(cap) + 1);
  } catch (const std::exception &) {
    SendError(response, 400, kBadGzip);
    return std::nullopt;
  }
  // Checked again after unpacking: a small compressed body can unpack past cap, and is answered
  // 413 like an oversized plain body.
  if (unpacked.size() > cap) {
    SendError(response, 413, kBodyTooLarge);
    return std::nullopt;
  }
  return unpacked;
}

std::optional<json::object> ParseJsonBody(std::string_view text, HttpResponse &response) {
  std::optional<json::value> parsed = ParseJson(text);
  // JSON that parses but is not an object, such as an array or a number, is refused like
  // unparsable text.
  if (!parsed || !parsed->is_object()) {
    SendError(response, 400, kNotJsonObject);
    return std::nullopt;
  }
  return std::move(parsed->get_object());
}

std::optional<json::object> ReadJsonBody(const HttpRequest &request, HttpResponse &response, std::uint64_t cap) {
  std::optional<std::string> text = ReadBodyText(request, response, cap);
  if (!text) return std::nullopt;
  return ParseJsonBody(*text, response);
}

void SendTooMany(HttpResponse &response, std::int64_t retry_after, std::string_view what) {
  // With retry_after 30 the sentence ends "Try again in 30 seconds." and Retry-After is "30".
  SendError(response, 429, std::string(what) + " Try again in " + std::to_string(retry_after) + " seconds.");
  response.SetHeader("Retry-After", std::to_string(retry_after));
}

std::optional<std::string> OptionalText(const json::object &body, std::string_view name) {
  const json::value *member = JsonMember(body, name);
  // null counts as absent and gives "", as does a string that is empty after trimming, so the
  // caller cannot tell these apart.
  if (!member || member->is_null()) return std::string();
  if (!member->is_string()) return std::nullopt;
  return Trim(member->get_string());
}

std::string IsoTime(std::int64_t unix_seconds) {
  // gmtime_r gives UTC: 0 gives "1970-01-01T00:00:00Z", 20 characters, well inside the 32-byte
  // buffer.
  std::time_t when = std::time_t(unix_seconds);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace zavora::cloud
