#include "media/LiveRecorder.hpp"

#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/IcyMetadata.hpp"
#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"
#include "media/OfflineFiles.hpp"
#include "outside/HttpTransfer.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace zavora {

namespace {

constexpr std::string_view kNoStation = "Start playing a live station first before recording.";
constexpr std::string_view kNoAudio = "Recording stopped before audio data arrived. Try recording for a few seconds.";
// Names tried after the first one when a file of that name already exists
// (two recordings of one station within a second).
constexpr int kMaxNameAttempts = 100;

bool WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::uint64_t FileSize(const std::filesystem::path &path, bool *exists = nullptr) {
  struct stat st {};
  bool found = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (exists) *exists = found;
  return found ? std::uint64_t(st.st_size) : 0;
}

// Audio a second when the station names no bit rate: 128 kbit/s.
constexpr std::size_t kDefaultBytesPerSecond = 16000;

// Creates a new file in `folder` named `first_name`, or that name with "_2",
// "_3", ... before its extension when it exists. Throws FileError.
UniqueFd CreateUnique(const std::filesystem::path &folder, const std::string &first_name, std::string &name) {
  name = first_name;
  UniqueFd fd;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    if (attempt > 1) {
      std::string_view ext_part = NameExtension(first_name);
      name = first_name.substr(0, first_name.size() - ext_part.size()) + "_" + std::to_string(attempt) +
             std::string(ext_part);
    }
    fd = UniqueFd(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Valid() || errno != EEXIST) break;
  }
  if (!fd.Valid()) throw FileError("Could not create the recording file: " + std::string(std::strerror(errno)));
  return fd;
}

}  // namespace

// The writing side of a recording split by track, on the recording thread.
// Owns the open files; publishes their paths in the session so that the
// routes can size them.
class LiveRecorder::TrackWriter {
 public:
  TrackWriter(std::filesystem::path folder, std::string ext, int overlap_secs, UniqueFd first,
              std::shared_ptr<Session> session)
      : folder_(std::move(folder)), ext_(std::move(ext)), overlap_secs_(overlap_secs),
        current_(std::move(first)), session_(std::move(session)) {}

  // The station's answer headers arrived: the bit rate fixes the overlap.
  void SetBitrate(int kbit) {
    std::size_t per_second = kbit > 0 ? std::size_t(kbit) * 125 : kDefaultBytesPerSecond;
    overlap_bytes_ = per_second * std::size_t(overlap_secs_);
  }

  bool Audio(std::string_view bytes) {
    if (!WriteAll(current_.Get(), bytes)) return false;
    written_ += bytes.size();
    if (closing_.Valid()) {
      std::size_t n = std::min(tail_left_, bytes.size());
      WriteAll(closing_.Get(), bytes.substr(0, n));
      tail_left_ -= n;
      if (tail_left_ == 0) closing_.Reset();
    }
    if (overlap_bytes_ > 0) {
      recent_.append(bytes);
      if (recent_.size() > 2 * overlap_bytes_) recent_.erase(0, recent_.size() - overlap_bytes_);
    }
    return true;
  }

  // A title from the stream. The first one names the file being written;
  // a different one starts the next file. Throws FileError.
  void Title(const std::string &title) {
    if (title.empty() || title == title_) return;
    const bool first = title_.empty();
    title_ = title;
    std::string name;
    UniqueFd fd = CreateUnique(folder_, TrackName(title, ext_), name);
    const std::filesystem::path path = folder_ / name;
    if (first) {
      // The file so far holds this title's audio: it takes the title's name.
      std::filesystem::path old_path = CurrentPath();
      fd.Reset();
      if (::rename(old_path.c_str(), path.c_str()) != 0) {
        ::unlink(path.c_str());
        return;
      }
      SetCurrentPath(path);
      return;
    }
    std::string_view lead(recent_);
    if (lead.size() > overlap_bytes_) lead.remove_prefix(lead.size() - overlap_bytes_);
    WriteAll(fd.Get(), lead);
    closing_ = std::move(current_);
    tail_left_ = overlap_bytes_;
    if (tail_left_ == 0) closing_.Reset();
    current_ = std::move(fd);
    {
      std::lock_guard<std::mutex> guard(session_->files_lock);
      session_->files.push_back(path);
    }
  }

 private:
  std::filesystem::path CurrentPath() {
    std::lock_guard<std::mutex> guard(session_->files_lock);
    return session_->files.back();
  }
  void SetCurrentPath(const std::filesystem::path &path) {
    std::lock_guard<std::mutex> guard(session_->files_lock);
    session_->files.back() = path;
  }

  const std::filesystem::path folder_;
  const std::string ext_;
  const int overlap_secs_;
  std::size_t overlap_bytes_ = 0;
  UniqueFd current_;       // the file of the current title
  UniqueFd closing_;       // the previous file while it takes the overlap after the change
  std::size_t tail_left_ = 0;
  std::string recent_;     // the latest audio, at least the overlap's worth once that much arrived
  std::uint64_t written_ = 0;
  std::string title_;
  std::shared_ptr<Session> session_;
};

LiveRecorder::~LiveRecorder() {
  std::lock_guard<std::mutex> guard(lock_);
  StopRecording();
}

std::string LiveRecorder::RecordingName(const std::string &station, const std::string &ext, std::time_t when) {
  // A ".", "/", "\" or ":" in a station name would otherwise be read as the
  // start of an extension or a folder and cut the time stamp off the name,
  // so that later recordings of that station replaced earlier ones.
  std::string label = station;
  for (char &c : label)
    if (c == '.' || c == '/' || c == '\\' || c == ':') c = ' ';
  return SafeMediaName("rec_" + label + "_" + FileTimestamp(when), ext);
}

std::string LiveRecorder::TrackName(const std::string &title, const std::string &ext) {
  std::string label = title;
  for (char &c : label)
    if (c == '.' || c == '/' || c == '\\' || c == ':') c = ' ';
  return SafeMediaName("rec_" + label, ext);
}

void LiveRecorder::Start(const std::string &url, const std::string &station, const std::string &ext,
                         HttpResponse &response) {
  Start(RecordingRequest{url, station, ext}, response);
}

void LiveRecorder::Start(const RecordingRequest &request, HttpResponse &response) {
  if (!IsWebAddress(request.url)) {
    SendError(response, 400, kNoStation);
    return;
  }
  std::string name = Begin(request);
  SendJson(response, 200,
           "{\"ok\":true,\"recording\":true,\"fileName\":" + JsonQuote(name) + ",\"station\":" +
               JsonQuote(request.station) + "}");
}

std::string LiveRecorder::Begin(const RecordingRequest &request) {
  if (!IsWebAddress(request.url)) throw std::invalid_argument(std::string(kNoStation));
  std::lock_guard<std::mutex> guard(lock_);
  if (session_) StopRecording();

  // A new file, never one that exists: a recording must not replace another.
  std::string name;
  UniqueFd fd = CreateUnique(folder_, RecordingName(request.station, request.ext, std::time(nullptr)), name);
  const std::filesystem::path path = folder_ / name;

  auto session = std::make_shared<Session>();
  session->files.push_back(path);
  try {
    if (!request.split_by_track) {
      thread_ = std::thread([session, url = request.url, fd = std::make_shared<UniqueFd>(std::move(fd))] {
        pthread_setname_np(pthread_self(), "zavora-rec");
        FetchToSink(
            kRecordingProfile, url, [&](std::string_view bytes) { return WriteAll(fd->Get(), bytes); },
            [&] { return session->stop.load(); });
        fd->Reset();
        session->running = false;
      });
    } else {
      auto writer = std::make_shared<TrackWriter>(folder_, request.ext,
                                                  std::clamp(request.overlap_secs, 0, kMaxOverlapSecs),
                                                  std::move(fd), session);
      thread_ = std::thread([session, url = request.url, writer] {
        pthread_setname_np(pthread_self(), "zavora-rec");
        RecordSplit(url, *session, *writer);
        session->running = false;
      });
    }
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  session_ = std::move(session);
  file_name_ = name;
  station_ = request.station;
  start_ms_ = MonotonicMs();
  return name;
}

void LiveRecorder::RecordSplit(const std::string &url, Session &session, TrackWriter &writer) noexcept {
  try {
    StreamHeaders headers;
    std::optional<IcyDemuxer> demuxer;
    std::string audio;
    std::vector<std::string> blocks;
    TransferRequest request;
    request.url = url;
    request.headers = {"Icy-MetaData: 1"};
    request.user_agent = std::string(kRecordingProfile.user_agent);
    request.follow_redirects = true;
    request.max_redirects = kRecordingProfile.max_redirects;
    request.max_bytes = kRecordingProfile.max_bytes;
    request.accept_icy = true;
    request.on_header = [&](std::string_view line) { headers.TakeLine(line); };
    request.should_stop = [&] { return session.stop.load(); };
    request.on_data = [&](std::string_view bytes) {
      if (!demuxer) {
        if (headers.status < 200 || headers.status >= 300) return false;
        demuxer.emplace(headers.metaint);
        writer.SetBitrate(headers.bitrate);
      }
      // Part by part, so that each title lands between the audio before
      // and after it.
      while (!bytes.empty()) {
        std::size_t n = std::min(demuxer->PartLeft(), bytes.size());
        demuxer->Feed(bytes.substr(0, n), audio, blocks);
        bytes.remove_prefix(n);
        for (const std::string &block : blocks)
          if (std::optional<std::string> title = StreamTitleOf(block)) writer.Title(DecodeStationText(*title));
        blocks.clear();
        if (!audio.empty() && !writer.Audio(audio)) return false;
        audio.clear();
      }
      return true;
    };
    Transfer(request);
  } catch (...) {
    // A file that cannot be created ends the recording; what was written stays.
    LogCurrentException(LogLevel::kWarning, "recorder", "Recording split by track ended");
  }
}

LiveRecorder::Stopped LiveRecorder::StopRecording() {
  Stopped out;
  out.file_name = file_name_;
  out.station = station_;
  if (start_ms_ != 0) out.duration_secs = std::max<std::int64_t>(1, std::int64_t((MonotonicMs() - start_ms_) / 1000));
  std::vector<std::filesystem::path> files;
  if (session_) {
    session_->stop = true;
    if (thread_.joinable()) thread_.join();
    files = session_->files;
    session_.reset();
  }
  bool first = true;
  for (const std::filesystem::path &path : files) {
    bool exists = false;
    std::uint64_t size = FileSize(path, &exists);
    if (!exists) continue;
    if (size < kSmallestRecording) {
      ::unlink(path.c_str());
      continue;
    }
    if (first) out.file_name = path.filename().string();
    first = false;
    out.size += size;
    out.files.push_back(RecordedFile{path.filename().string(), size});
  }
  file_name_.clear();
  station_.clear();
  start_ms_ = 0;
  return out;
}

LiveRecorder::Stopped LiveRecorder::Finish() {
  std::lock_guard<std::mutex> guard(lock_);
  return StopRecording();
}

bool LiveRecorder::Receiving() {
  std::lock_guard<std::mutex> guard(lock_);
  return session_ && session_->running.load();
}

void LiveRecorder::Stop(HttpResponse &response) {
  Stopped stopped = Finish();
  const bool kept = stopped.size >= kSmallestRecording;
  std::string body = "{\"ok\":" + std::string(kept ? "true" : "false") +
                     ",\"recording\":false,\"fileName\":" + JsonQuote(stopped.file_name) +
                     ",\"station\":" + JsonQuote(stopped.station) + ",\"sizeBytes\":" + std::to_string(stopped.size) +
                     ",\"durationSecs\":" + std::to_string(stopped.duration_secs);
  if (kept) body += ",\"localUrl\":" + JsonQuote(OfflineFileUrl(stopped.file_name));
  else body += ",\"error\":" + JsonQuote(kNoAudio);
  // A recording split by track names each of its files.
  if (stopped.files.size() > 1) {
    body += ",\"files\":[";
    for (std::size_t i = 0; i < stopped.files.size(); ++i) {
      if (i) body += ",";
      body += "{\"fileName\":" + JsonQuote(stopped.files[i].file_name) +
              ",\"sizeBytes\":" + std::to_string(stopped.files[i].size) +
              ",\"localUrl\":" + JsonQuote(OfflineFileUrl(stopped.files[i].file_name)) + "}";
    }
    body += "]";
  }
  SendJson(response, 200, body + "}");
}

void LiveRecorder::Status(HttpResponse &response) {
  std::lock_guard<std::mutex> guard(lock_);
  const bool recording = session_ && session_->running.load();
  std::uint64_t size = 0;
  std::int64_t duration = 0;
  std::string file_name = file_name_;
  if (recording) {
    std::vector<std::filesystem::path> files;
    {
      std::lock_guard<std::mutex> files_guard(session_->files_lock);
      files = session_->files;
    }
    for (const std::filesystem::path &path : files) size += FileSize(path);
    if (!files.empty()) file_name = files.back().filename().string();
    if (start_ms_ != 0) duration = std::int64_t((MonotonicMs() - start_ms_) / 1000);
  }
  SendJson(response, 200,
           "{\"ok\":true,\"recording\":" + std::string(recording ? "true" : "false") +
               ",\"fileName\":" + JsonQuote(file_name) + ",\"station\":" + JsonQuote(station_) +
               ",\"sizeBytes\":" + std::to_string(size) + ",\"durationSecs\":" + std::to_string(duration) + "}");
}

}  // namespace zavora
