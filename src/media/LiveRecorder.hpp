#pragma once

#include "common/Files.hpp"
#include "common/HttpMessage.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The one live recording of the media service. A recording is a transfer of
// the station's stream (recording profile) on a thread of its own, the
// "zavora-rec" thread, which writes the file in the media folder as data
// arrives. The thread ends by itself when the stream ends, fails or reaches
// the size limit, and at once when asked to stop; what was written stays.
// Nothing watches it: its state is read only by the routes and the
// destructor. A recording of fewer than 256 bytes counts as empty and is
// deleted when it is collected.
namespace zavora {

class LiveRecorder {
 public:
  static constexpr std::uint64_t kSmallestRecording = 256;

  explicit LiveRecorder(std::filesystem::path media_folder) : folder_(std::move(media_folder)) {}
  LiveRecorder(const LiveRecorder &) = delete;
  LiveRecorder &operator=(const LiveRecorder &) = delete;
  // Stops a running recording and joins its thread; its file is kept by the
  // usual rule.
  ~LiveRecorder();

  // POST "/api/media/record/start" with the trimmed body members. Throws
  // FileError when the recording file cannot be created.
  void Start(const std::string &url, const std::string &station, const std::string &ext, HttpResponse &response);
  // POST "/api/media/record/stop".
  void Stop(HttpResponse &response);
  // GET "/api/media/record/status".
  void Status(HttpResponse &response);

  // The file name a recording of `station` started at `when` gets.
  static std::string RecordingName(const std::string &station, const std::string &ext, std::time_t when);

 private:
  struct Stopped {
    std::string file_name;
    std::string station;
    std::uint64_t size = 0;
    std::int64_t duration_secs = 0;
  };

  // State shared with the recording thread.
  struct Session {
    std::atomic<bool> stop{false};     // set by StopRecording
    std::atomic<bool> running{true};   // cleared by the thread as it ends
  };

  // Ends the current recording and collects its file. Caller holds lock_.
  Stopped StopRecording();

  std::filesystem::path folder_;
  std::mutex lock_;  // guards every member below
  std::thread thread_;                 // the recording thread; joinable while a recording is set
  std::shared_ptr<Session> session_;   // null when idle
  std::string file_name_;
  std::filesystem::path file_path_;
  std::string station_;
  std::uint64_t start_ms_ = 0;         // MonotonicMs at start; 0 when idle
};

}  // namespace zavora
