#pragma once

#include "outside/HttpTransfer.hpp"
#include "media/StreamStart.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One station address of the stream relay: its upstream connection on a
// "zavora-relay" thread, the recent audio, and the pages listening to it.
namespace zavora {

class AnswerSniffer;
class NowPlaying;
struct StreamHeaders;

// The wait before reconnect attempt `failures` (1, 2, ...): 250 ms, then
// doubling, at most 10 s. 0 for 0.
std::uint64_t ReconnectDelayMs(int failures) noexcept;

struct RelayOptions {
  std::size_t max_stations = 8;         // upstream connections at once
  std::uint64_t linger_ms = 3000;       // upstream kept after its last listener left
  long stall_seconds = 5;               // no bytes this long: the upstream is dropped and reopened
  std::uint64_t give_up_ms = 60000;     // no audio this long while reconnecting: the relay ends
  std::uint64_t open_wait_ms = 15000;   // a new listener waits this long for the first audio
  long connect_timeout_ms = 8000;
  std::size_t buffer_bytes = 256 * 1024;  // recent audio kept for listeners that lag or join
  std::size_t join_bytes = 64 * 1024;     // how far back a joining listener starts
};

// A reader waits at most this long for audio (or an event stream for a
// change) before it lets the server look at the connection again.
inline constexpr std::uint64_t kRelayReaderWaitMs = 500;

enum class RelayPhase { kConnecting, kPlaying, kReconnecting, kHls, kFailed, kStopped };

// Made and owned by StreamRelay, which starts it, stops it and joins its
// thread; listeners hold it through shared pointers, and every call but
// Start and Join may come from any thread. Playlist addresses are resolved
// here and their entries tried in order; a dropped or stalled upstream is
// reconnected with growing waits while the pages' connections stay open.
// ICY titles go to the address's NowPlaying board.
class RelayStation {
 public:
  // `connections` counts every upstream connection attempt; it outlives the station.
  RelayStation(std::string url, const RelayOptions &options, std::shared_ptr<NowPlaying> board,
               std::atomic<std::uint64_t> &connections);
  RelayStation(const RelayStation &) = delete;
  RelayStation &operator=(const RelayStation &) = delete;

  // Starts the upstream thread; once.
  void Start();
  // Asks the upstream to end; Join waits for it.
  void Stop();
  void Join();
  bool Finished() const noexcept { return finished_.load(); }

  // False when the station is ending (no listener for too long, failed,
  // stopped): the caller starts a new one.
  bool AddListener();
  void RemoveListener();

  // Waits until the first audio, an HLS answer or the end. `detail` is the
  // content type, the HLS address or the error.
  RelayPhase WaitOpen(std::uint64_t wait_ms, std::string &detail);

  // Where a listener that joins now starts: a little back from the newest
  // audio, so that its player can start at once. For a format with a header
  // (WAV, Ogg) the listener gets the header first and starts at a point its
  // decoder can take up: an Ogg page, a whole WAV sample frame.
  void StartPoint(std::uint64_t &seq, std::size_t &offset, std::string &header);

  // A listener's next bytes from chunk `seq`, byte `offset`: a count, 0 when
  // none came within kRelayReaderWaitMs, kBodyEnd at the end. A listener
  // that fell behind the kept audio skips ahead to the oldest kept chunk.
  long Read(std::uint64_t &seq, std::size_t &offset, char *buf, std::size_t max);

 private:
  // The outcome of one upstream connection.
  struct Attempt {
    enum Kind { kAudioEnded, kPlaylist, kHls, kNotAudio, kHttpError, kFailed, kStopped } kind = kFailed;
    bool had_audio = false;
    long status = 0;
    TransferFailure failure = TransferFailure::kNone;  // for kFailed: the transfer's
    std::vector<std::string> entries;
  };

  // Caller holds lock_.
  bool EndedLocked() const {
    return stop_ || finished_ || phase_ == RelayPhase::kFailed || phase_ == RelayPhase::kStopped;
  }
  // True when the upstream should close: asked to stop, or no listener for
  // longer than the linger time. Once true it stays true.
  bool ShouldEnd();
  // `failure`: for kFailed, its kind for the page (NowPlaying::SetState).
  void SetPhase(RelayPhase phase, std::string detail = {}, std::string_view failure = {});
  void StartAudio(const StreamHeaders &headers);
  void Publish(std::string &audio, std::vector<std::string> &blocks);
  TransferRequest UpstreamRequest(const std::string &entry) const;
  static void Conclude(const AnswerSniffer &sniffer, const TransferResult &transfer, const std::string &entry,
                       Attempt &result);
  Attempt Connect(const std::string &entry);
  // Why an attempt failed, for the listener, and its kind for the page: only
  // time-outs, cut connections and server errors (5xx) may come back by
  // themselves.
  static void Explain(const Attempt &attempt, std::string &error, std::string_view &failure);
  void WaitBeforeRetry(std::uint64_t delay_ms);
  std::uint64_t LastAudioMs();
  void Run();

  const std::string url_;
  const RelayOptions options_;
  const std::shared_ptr<NowPlaying> board_;
  std::atomic<std::uint64_t> &connections_;
  std::thread thread_;  // started by Start, joined by Join
  std::atomic<bool> finished_{false};

  std::mutex lock_;  // guards every member below (finished_ is also set under it)
  std::condition_variable changed_;  // new audio, a phase change, a listener change, stop
  std::deque<std::string> chunks_;   // recent audio, oldest first
  std::uint64_t first_seq_ = 0;      // number of chunks_.front()
  std::size_t buffered_ = 0;         // bytes in chunks_
  std::uint64_t published_ = 0;      // bytes of audio ever published
  StreamStart start_;                // the format's header, for listeners that join
  std::uint64_t last_audio_ms_ = 0;
  RelayPhase phase_ = RelayPhase::kConnecting;
  std::string content_type_;
  std::string hls_url_;
  std::string error_;
  int listeners_ = 0;
  std::uint64_t alone_since_ms_;
  bool stop_ = false;
  bool ending_ = false;
};

}  // namespace zavora
