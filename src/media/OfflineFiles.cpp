#include "media/OfflineFiles.hpp"

#include "common/Files.hpp"
#include "common/JsonScan.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/AudioFileServer.hpp"
#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"
#include "outside/Base64.hpp"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace zavora {

namespace {

constexpr const char *kOkBody = "{\"ok\":true}";
constexpr std::string_view kInvalidDownload = "Invalid audio link for offline download.";
constexpr std::string_view kDownloadFailed = "Could not save that audio file offline right now. Try again shortly.";
constexpr std::string_view kNoUploadData = "No audio file data was received.";
// A download smaller than this is an error page or nothing at all.
constexpr std::uint64_t kSmallestDownload = 512;

// Files being written (ours end in ".tmp") are not offered for playing.
bool IsTemporaryName(std::string_view name) {
  return EndsWith(LowerAscii(name), ".tmp");
}

// Base64 decoded leniently (as Base64DecodeLenient: characters outside the
// alphabet are dropped, missing padding is added) as it arrives, into a file.
class StreamingBase64 {
 public:
  explicit StreamingBase64(AtomicFile &out) : out_(out) {}
  void Feed(std::string_view text) {
    for (char c : text) {
      if (!IsBlank(c)) blank_ = false;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
        pending_ += c;
    }
    if (pending_.size() >= kGroupsAtOnce) Flush(pending_.size() / 4 * 4);
  }
  // True when nothing but blanks arrived.
  bool Blank() const noexcept { return blank_; }
  // Decodes the rest. False when the text decodes to nothing (a lone
  // sextet at its end), as the lenient decoder says.
  bool Finish() {
    if (pending_.size() % 4 == 1) return false;
    while (pending_.size() % 4 != 0) pending_ += '=';
    Flush(pending_.size());
    return true;
  }
  std::uint64_t Decoded() const noexcept { return decoded_; }

 private:
  static constexpr std::size_t kGroupsAtOnce = std::size_t(1) << 20;
  void Flush(std::size_t length) {
    std::optional<std::string> bytes = DecodeBase64Groups(std::string_view(pending_).substr(0, length));
    if (!bytes) throw FileError("The upload could not be decoded.");
    out_.Write(*bytes);
    decoded_ += bytes->size();
    pending_.erase(0, length);
  }
  AtomicFile &out_;
  std::string pending_;
  bool blank_ = true;
  std::uint64_t decoded_ = 0;
};

}  // namespace

std::string OfflineFileUrl(std::string_view name) { return std::string(kMediaFileRoute) + std::string(name); }

void OfflineFiles::RemoveStaleTemporaries() const {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (AtomicFile::IsTemporaryName(name) && it->is_regular_file(kind_error)) ::unlink(it->path().c_str());
  }
}

void OfflineFiles::Serve(std::string_view name, const HttpRequest &request, HttpResponse &response) const {
  ServeAudioFile(folder_ / SafeMediaName(name, ".mp3"), request, response);
}

void OfflineFiles::Delete(std::string_view name, HttpResponse &response) const {
  std::filesystem::path path = folder_ / SafeMediaName(name, ".mp3");
  ::unlink(path.c_str());  // a missing file or a failure still answers ok
  SendJson(response, 200, kOkBody);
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
  SendJson(response, 200, "{\"ok\":true,\"files\":" + files + ",\"totalBytes\":" + std::to_string(total) + "}");
}

void OfflineFiles::Download(const std::string &url, const std::string &ext, const std::string *id,
                            const std::string &file_name, HttpResponse &response) const {
  if (!IsWebAddress(url)) {
    SendError(response, 400, kInvalidDownload);
    return;
  }
  const std::string name = SafeMediaName(id ? *id : file_name, ext);
  // Each download writes a temporary of its own: two downloads of one name
  // never mix their bytes, and the last to finish wins.
  AtomicFile part(folder_ / name);
  std::optional<FileError> write_error;
  SinkResult fetched = FetchToSink(kDownloadProfile, url, [&](std::string_view bytes) {
    try {
      part.Write(bytes);
      return true;
    } catch (const FileError &error) {
      write_error = error;
      return false;
    }
  });
  if (write_error) throw *write_error;
  // Only a transfer that ran to its end counts: a connection lost halfway or
  // a time-out would otherwise leave a truncated file reported as saved.
  if (!fetched.complete || part.BytesWritten() < kSmallestDownload) {
    SendError(response, 502, kDownloadFailed);
    return;
  }
  const std::uint64_t size = part.BytesWritten();
  part.Commit();
  SendJson(response, 200,
            "{\"ok\":true,\"id\":" + JsonQuote(id ? *id : name) + ",\"fileName\":" + JsonQuote(name) +
                ",\"sizeBytes\":" + std::to_string(size) + ",\"localUrl\":" + JsonQuote(OfflineFileUrl(name)) + "}");
}

void OfflineFiles::Upload(const std::string &data_base64, const std::string &file_name,
                          HttpResponse &response) const {
  std::string data_text = Trim(data_base64);
  if (data_text.empty()) {
    SendError(response, 400, kNoUploadData);
    return;
  }
  const std::string name = SafeMediaName(file_name, ".mp3");
  std::string bytes = Base64DecodeLenient(data_text).value_or(std::string());
  AtomicFile part(folder_ / name);
  part.Write(bytes);
  part.Commit();
  SendJson(response, 200,
            "{\"ok\":true,\"fileName\":" + JsonQuote(name) + ",\"sizeBytes\":" + std::to_string(bytes.size()) +
                ",\"localUrl\":" + JsonQuote(OfflineFileUrl(name)) + "}");
}

void OfflineFiles::Upload(const SpooledBody &body, HttpResponse &response) const {
  // First the members around the data (the name may come after it), then
  // the data itself: the last "dataBase64", as a parse of the whole body keeps.
  JsonTopLevelScan names;
  names.Watch("fileName", true);
  names.Watch("dataBase64", false);
  if (!names.Scan(body.Reader()) || !names.Member("dataBase64").last_is_string) {
    SendError(response, 400, kNoUploadData);
    return;
  }
  const ScannedMember &file_name = names.Member("fileName");
  const std::string name =
      SafeMediaName(file_name.last_is_string ? file_name.text : std::string("imported_track.mp3"), ".mp3");

  std::uint64_t size = 0;
  bool decoded = false;
  {
    AtomicFile part(folder_ / name);
    StreamingBase64 decoder(part);
    JsonTopLevelScan data;
    data.Stream("dataBase64", names.Member("dataBase64").count, [&](std::string_view piece) { decoder.Feed(piece); });
    data.Scan(body.Reader());
    if (decoder.Blank()) {
      SendError(response, 400, kNoUploadData);
      return;
    }
    if ((decoded = decoder.Finish())) {
      size = decoder.Decoded();
      part.Commit();
    }
  }
  if (!decoded) WriteFileAtomically(folder_ / name, {});  // an empty file, as the decoder from memory leaves
  SendJson(response, 200,
           "{\"ok\":true,\"fileName\":" + JsonQuote(name) + ",\"sizeBytes\":" + std::to_string(size) +
               ",\"localUrl\":" + JsonQuote(OfflineFileUrl(name)) + "}");
}

}  // namespace zavora
