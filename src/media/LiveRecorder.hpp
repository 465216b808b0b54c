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
#include <vector>

// The one live recording of the media service. A recording is a transfer of
// the station's stream (recording profile) on a thread of its own, the
// "zavora-rec" thread, which writes the file in the media folder as data
// arrives. The thread ends by itself when the stream ends, fails or reaches
// the size limit, and at once when asked to stop; what was written stays.
// Nothing watches it: its state is read only by the routes and the
// destructor. A recording of fewer than 256 bytes counts as empty and is
// deleted when it is collected.
//
// Split by track: the recording asks the station for its ICY titles and
// starts a new file at each title change, named after the title; the first
// title names the file that is being written. With an overlap of N seconds
// the new file begins with the last N seconds before the change and the old
// one goes on for N seconds after it, so no track loses its edges to a late
// title. A station that sends no titles gives one file, as without the
// option.
namespace zavora {

struct RecordingRequest {
  std::string url;
  std::string station;
  std::string ext;
  bool split_by_track = false;
  int overlap_secs = 0;  // 0..kMaxOverlapSecs
};

struct RecordedFile {
  std::string file_name;
  std::uint64_t size = 0;
};

class LiveRecorder {
 public:
  static constexpr std::uint64_t kSmallestRecording = 256;
  static constexpr int kMaxOverlapSecs = 10;

  // What a finished recording left: the files kept (in the order written),
  // the first one's name and the sizes added up.
  struct Stopped {
    std::string file_name;
    std::string station;
    std::uint64_t size = 0;
    std::int64_t duration_secs = 0;
    std::vector<RecordedFile> files;
  };

  explicit LiveRecorder(std::filesystem::path media_folder) : folder_(std::move(media_folder)) {}
  LiveRecorder(const LiveRecorder &) = delete;
  LiveRecorder &operator=(const LiveRecorder &) = delete;
  // Stops a running recording and joins its thread; its file is kept by the
  // usual rule.
  ~LiveRecorder();

  // POST "/api/media/record/start" with the trimmed body members. Throws
  // FileError when the recording file cannot be created.
  void Start(const std::string &url, const std::string &station, const std::string &ext, HttpResponse &response);
  void Start(const RecordingRequest &request, HttpResponse &response);
  // POST "/api/media/record/stop".
  void Stop(HttpResponse &response);
  // GET "/api/media/record/status".
  void Status(HttpResponse &response);

  // The same without an answer, for the engine's own recordings: stops a
  // running one, starts `request` and gives the first file's name. Throws
  // FileError when the file cannot be created, std::invalid_argument for an
  // address that is not http or https.
  std::string Begin(const RecordingRequest &request);
  // True while a recording's thread still receives (false once the stream
  // ended by itself, and when idle).
  bool Receiving();
  // Ends the recording, if any, and collects its files.
  Stopped Finish();

  // The file name a recording of `station` started at `when` gets.
  static std::string RecordingName(const std::string &station, const std::string &ext, std::time_t when);
  // The file name of a track titled `title`, before a number is added to
  // tell it from a file that exists.
  static std::string TrackName(const std::string &title, const std::string &ext);

 private:
  // State shared with the recording thread.
  struct Session {
    std::atomic<bool> stop{false};     // set by StopRecording
    std::atomic<bool> running{true};   // cleared by the thread as it ends
    std::mutex files_lock;             // guards files
    std::vector<std::filesystem::path> files;  // every file opened, in order; the last is written
  };
  class TrackWriter;

  // The recording thread's work for a recording split by track.
  static void RecordSplit(const std::string &url, Session &session, TrackWriter &writer) noexcept;
  // Ends the current recording and collects its file. Caller holds lock_.
  Stopped StopRecording();

  std::filesystem::path folder_;
  std::mutex lock_;  // guards every member below
  std::thread thread_;                 // the recording thread; joinable while a recording is set
  std::shared_ptr<Session> session_;   // null when idle
  std::string file_name_;
  std::string station_;
  std::uint64_t start_ms_ = 0;         // MonotonicMs at start; 0 when idle
};

}  // namespace zavora
