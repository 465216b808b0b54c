#include "media/LiveRecorder.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"
#include "media/OfflineFiles.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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

void LiveRecorder::Start(const std::string &url, const std::string &station, const std::string &ext,
                         HttpResponse &response) {
  if (!IsWebAddress(url)) {
    SendError(response, 400, kNoStation);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (session_) StopRecording();

  // A new file, never one that exists: a recording must not replace another.
  const std::string first_name = RecordingName(station, ext, std::time(nullptr));
  std::string name = first_name;
  UniqueFd fd;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    if (attempt > 1) {
      std::string_view ext_part = NameExtension(first_name);
      name = first_name.substr(0, first_name.size() - ext_part.size()) + "_" + std::to_string(attempt) +
             std::string(ext_part);
    }
    fd = UniqueFd(::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Valid() || errno != EEXIST) break;
  }
  if (!fd.Valid()) throw FileError("Could not create the recording file: " + std::string(std::strerror(errno)));
  const std::filesystem::path path = folder_ / name;

  auto session = std::make_shared<Session>();
  try {
    thread_ = std::thread([session, url, fd = std::make_shared<UniqueFd>(std::move(fd))] {
      pthread_setname_np(pthread_self(), "zavora-rec");
      FetchToSink(
          kRecordingProfile, url, [&](std::string_view bytes) { return WriteAll(fd->Get(), bytes); },
          [&] { return session->stop.load(); });
      fd->Reset();
      session->running = false;
    });
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  session_ = std::move(session);
  file_name_ = name;
  file_path_ = path;
  station_ = station;
  start_ms_ = MonotonicMs();

  SendJson(response, 200,
            "{\"ok\":true,\"recording\":true,\"fileName\":" + JsonQuote(file_name_) +
                ",\"station\":" + JsonQuote(station_) + "}");
}

LiveRecorder::Stopped LiveRecorder::StopRecording() {
  Stopped out;
  out.file_name = file_name_;
  out.station = station_;
  if (start_ms_ != 0) out.duration_secs = std::max<std::int64_t>(1, std::int64_t((MonotonicMs() - start_ms_) / 1000));
  if (session_) {
    session_->stop = true;
    if (thread_.joinable()) thread_.join();
    session_.reset();
  }
  bool exists = false;
  std::uint64_t size = FileSize(file_path_, &exists);
  if (exists) {
    if (size < kSmallestRecording) {
      ::unlink(file_path_.c_str());
      size = 0;
    }
    out.size = size;
  }
  file_name_.clear();
  file_path_.clear();
  station_.clear();
  start_ms_ = 0;
  return out;
}

void LiveRecorder::Stop(HttpResponse &response) {
  Stopped stopped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped = StopRecording();
  }
  const bool kept = stopped.size >= kSmallestRecording;
  std::string body = "{\"ok\":" + std::string(kept ? "true" : "false") +
                     ",\"recording\":false,\"fileName\":" + JsonQuote(stopped.file_name) +
                     ",\"station\":" + JsonQuote(stopped.station) + ",\"sizeBytes\":" + std::to_string(stopped.size) +
                     ",\"durationSecs\":" + std::to_string(stopped.duration_secs);
  if (kept) body += ",\"localUrl\":" + JsonQuote(OfflineFileUrl(stopped.file_name)) + "}";
  else body += ",\"error\":" + JsonQuote(kNoAudio) + "}";
  SendJson(response, 200, std::move(body));
}

void LiveRecorder::Status(HttpResponse &response) {
  std::lock_guard<std::mutex> guard(lock_);
  const bool recording = session_ && session_->running.load();
  std::uint64_t size = 0;
  std::int64_t duration = 0;
  if (recording) {
    size = FileSize(file_path_);
    if (start_ms_ != 0) duration = std::int64_t((MonotonicMs() - start_ms_) / 1000);
  }
  SendJson(response, 200,
            "{\"ok\":true,\"recording\":" + std::string(recording ? "true" : "false") +
                ",\"fileName\":" + JsonQuote(file_name_) + ",\"station\":" + JsonQuote(station_) +
                ",\"sizeBytes\":" + std::to_string(size) + ",\"durationSecs\":" + std::to_string(duration) + "}");
}

}  // namespace zavora
