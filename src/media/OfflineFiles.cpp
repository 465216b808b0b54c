#include "media/OfflineFiles.hpp"

#include "common/Base64.hpp"
#include "common/Files.hpp"
#include "common/Hash.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/AudioFileServer.hpp"
#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace zavora {

namespace {

constexpr const char *kOkBody = "{\"ok\":true}";
constexpr const char *kInvalidDownload = "{\"ok\":false,\"error\":\"Invalid audio link for offline download.\"}";
constexpr const char *kDownloadFailed =
    "{\"ok\":false,\"error\":\"Could not save that audio file offline right now. Try again shortly.\"}";
constexpr const char *kNoUploadData = "{\"ok\":false,\"error\":\"No audio file data was received.\"}";
// A download smaller than this is an error page or nothing at all.
constexpr std::uint64_t kSmallestDownload = 512;
// Random bytes in a temporary name: "<name>.<12 hex digits>.tmp".
constexpr std::size_t kTempRandomBytes = 6;

bool IsTemporaryName(std::string_view name) {
  return EndsWith(LowerAscii(name), ".tmp");
}

// True for "<anything>.<12 hex digits>.tmp", the names PartFile makes.
bool IsOurTemporary(std::string_view name) {
  if (!EndsWith(name, ".tmp") || name.size() < 4 + 1 + 2 * kTempRandomBytes + 1) return false;
  std::string_view hex = name.substr(name.size() - 4 - 2 * kTempRandomBytes, 2 * kTempRandomBytes);
  if (name[name.size() - 4 - 2 * kTempRandomBytes - 1] != '.') return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string ErrnoText() { return std::strerror(errno); }

// A file of the media folder written under a temporary name of its own and
// renamed over its target by Commit, after fsync, so neither a crash nor a
// concurrent writer of the same name leaves half a file under the target
// name. The destructor removes an uncommitted temporary.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path target) : target_(std::move(target)) {
    temp_ = target_;
    temp_ += "." + HexEncode(RandomBytes(kTempRandomBytes)) + ".tmp";
    fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd_.Valid()) throw FileError("Could not create a file in the media folder: " + ErrnoText());
  }
  PartFile(const PartFile &) = delete;
  PartFile &operator=(const PartFile &) = delete;
  ~PartFile() {
    if (!committed_) {
      fd_.Reset();
      ::unlink(temp_.c_str());
    }
  }

  // False on a write error (the disk is full); errno tells why.
  bool Write(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
      written_ += std::uint64_t(n);
    }
    return true;
  }

  // Throws FileError on error.
  void Commit() {
    if (::fsync(fd_.Get()) != 0) throw FileError("Could not save " + target_.filename().string() + ": " + ErrnoText());
    fd_.Reset();
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
      throw FileError("Could not save " + target_.filename().string() + ": " + ErrnoText());
    committed_ = true;
    UniqueFd dir(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
  }

  std::uint64_t Written() const noexcept { return written_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

}  // namespace

std::string OfflineFileUrl(std::string_view name) { return std::string(kMediaFileRoute) + std::string(name); }

void OfflineFiles::RemoveStaleTemporaries() const {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (IsOurTemporary(name) && it->is_regular_file(kind_error)) ::unlink(it->path().c_str());
  }
}

void OfflineFiles::Serve(std::string_view name, const HttpRequest &request, HttpResponse &response) const {
  ServeAudioFile(folder_ / SafeMediaName(name, ".mp3"), request, response);
}

void OfflineFiles::Delete(std::string_view name, HttpResponse &response) const {
  std::filesystem::path path = folder_ / SafeMediaName(name, ".mp3");
  ::unlink(path.c_str());  // a missing file or a failure still answers ok
  ReplyJson(response, 200, kOkBody);
}

void OfflineFiles::List(HttpResponse &response) const {
  std::string files = "[";
  std::uint64_t total = 0;
  bool first = true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || IsTemporaryName(name)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::uint64_t size = std::uint64_t(st.st_size);
    total += size;
    if (!first) files += ",";
    first = false;
    files += "{\"fileName\":" + JsonQuote(name) + ",\"sizeBytes\":" + std::to_string(size) +
             ",\"modifiedAt\":" + JsonQuote(LocalTimestamp(st.st_mtime)) +
             ",\"localUrl\":" + JsonQuote(OfflineFileUrl(name)) + "}";
  }
  files += "]";
  ReplyJson(response, 200, "{\"ok\":true,\"files\":" + files + ",\"totalBytes\":" + std::to_string(total) + "}");
}

void OfflineFiles::Download(const std::string &url, const std::string &ext, const std::string *id,
                            const std::string &file_name, HttpResponse &response) const {
  if (!IsWebAddress(url)) {
    ReplyJson(response, 400, kInvalidDownload);
    return;
  }
  const std::string name = SafeMediaName(id ? *id : file_name, ext);
  PartFile part(folder_ / name);
  int write_error = 0;
  SinkResult fetched = FetchToSink(kDownloadProfile, url, [&](std::string_view bytes) {
    if (part.Write(bytes)) return true;
    write_error = errno ? errno : EIO;
    return false;
  });
  if (write_error)
    throw FileError("Could not write " + name + " in the media folder: " + std::strerror(write_error));
  // Only a transfer that ran to its end counts: a connection lost halfway or
  // a time-out would otherwise leave a truncated file reported as saved.
  if (!fetched.complete || part.Written() < kSmallestDownload) {
    ReplyJson(response, 502, kDownloadFailed);
    return;
  }
  const std::uint64_t size = part.Written();
  part.Commit();
  ReplyJson(response, 200,
            "{\"ok\":true,\"id\":" + JsonQuote(id ? *id : name) + ",\"fileName\":" + JsonQuote(name) +
                ",\"sizeBytes\":" + std::to_string(size) + ",\"localUrl\":" + JsonQuote(OfflineFileUrl(name)) + "}");
}

void OfflineFiles::Upload(const std::string &data_base64, const std::string &file_name,
                          HttpResponse &response) const {
  std::string data_text = Trim(data_base64);
  if (data_text.empty()) {
    ReplyJson(response, 400, kNoUploadData);
    return;
  }
  const std::string name = SafeMediaName(file_name, ".mp3");
  std::string bytes = Base64DecodeLenient(data_text).value_or(std::string());
  PartFile part(folder_ / name);
  if (!part.Write(bytes)) throw FileError("Could not write " + name + " in the media folder: " + ErrnoText());
  part.Commit();
  ReplyJson(response, 200,
            "{\"ok\":true,\"fileName\":" + JsonQuote(name) + ",\"sizeBytes\":" + std::to_string(bytes.size()) +
                ",\"localUrl\":" + JsonQuote(OfflineFileUrl(name)) + "}");
}

}  // namespace zavora
