#include "media/StreamRelay.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "common/Url.hpp"
#include "media/AnswerSniffer.hpp"
#include "media/IcyMetadata.hpp"
#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"
#include "media/NowPlaying.hpp"
#include "media/Playlist.hpp"
#include "media/StreamStart.hpp"
#include "outside/HttpTransfer.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace zavora {

namespace {

// A reader waits at most this long for audio before it lets the server look
// at the connection again.
constexpr std::uint64_t kReaderWaitMs = 500;
// Listeners are woken when this much audio has come since they were last
// woken, or this long after (see Station::Publish).
constexpr std::uint64_t kWakeBytes = 16 * 1024;
constexpr std::uint64_t kWakeMs = 200;
// The upstream's reads: after a piece smaller than kGatherBelowBytes that
// comes kGatherAfterMs or more after the last wait, the thread waits
// kGatherMs before reading on (see Station::WaitToGather).
constexpr std::size_t kGatherBelowBytes = 8 * 1024;
constexpr std::uint64_t kGatherAfterMs = 5;
constexpr std::uint64_t kGatherMs = 200;
// An event stream sends a comment after this much silence, so that a page
// that went away is noticed and proxies keep the connection.
constexpr std::uint64_t kKeepAliveMs = 15000;
// Now-playing boards kept for addresses no longer relayed.
constexpr std::size_t kMaxBoards = 64;
// Playlists inside playlists followed before the address counts as broken.
constexpr int kMaxPlaylistExpansions = 4;
constexpr std::uint64_t kMaxReconnectDelayMs = 10000;

constexpr std::string_view kNotAudio = "That station sent a web page instead of audio.";
constexpr std::string_view kUnreachable = "That station could not be reached. Check the address or try again later.";
constexpr std::string_view kEmptyPlaylist = "That station's playlist holds no stream addresses.";
constexpr std::string_view kStoppedSending = "That station stopped sending audio.";
constexpr std::string_view kNoStart = "That station did not start sending audio in time.";
constexpr std::string_view kShuttingDown = "The player is shutting down.";
constexpr const char *kStationError = "That station answered with an error (HTTP %ld).";
constexpr const char *kTooMany = "At most %zu stations can be played through the engine at once.";

enum class Phase { kConnecting, kPlaying, kReconnecting, kHls, kFailed, kStopped };

// The type the pages get: the station's, or MP3 when it names none.
std::string AudioContentType(const std::string &content_type) {
  if (content_type.empty() || content_type == "application/octet-stream") return "audio/mpeg";
  return content_type;
}

}  // namespace

std::uint64_t ReconnectDelayMs(int failures) noexcept {
  if (failures <= 0) return 0;
  std::uint64_t delay = 250;
  for (int i = 1; i < failures && delay < kMaxReconnectDelayMs; ++i) delay *= 2;
  return std::min(delay, kMaxReconnectDelayMs);
}

// One station address: its upstream thread, the recent audio and the
// listeners' count.
class StreamRelay::Station {
 public:
  Station(std::string url, const RelayOptions &options, std::shared_ptr<NowPlaying> board,
          std::atomic<std::uint64_t> &connections)
      : url_(std::move(url)), options_(options), board_(std::move(board)), connections_(connections),
        alone_since_ms_(MonotonicMs()) {}
  Station(const Station &) = delete;
  Station &operator=(const Station &) = delete;

  void Start() {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "zavora-relay");
      Run();
    });
  }
  void Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    changed_.notify_all();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Finished() const noexcept { return finished_.load(); }

  // False when the station is ending (no listener for too long, failed,
  // stopped): the caller starts a new one.
  bool AddListener() {
    std::lock_guard<std::mutex> guard(lock_);
    if (ending_ || stop_ || finished_ || phase_ == Phase::kFailed || phase_ == Phase::kHls) return false;
    ++listeners_;
    return true;
  }
  void RemoveListener() {
    std::lock_guard<std::mutex> guard(lock_);
    if (--listeners_ == 0) alone_since_ms_ = MonotonicMs();
    changed_.notify_all();
  }

  // Waits until the first audio, an HLS answer or the end. `detail` is the
  // content type, the HLS address or the error.
  Phase WaitOpen(std::uint64_t wait_ms, std::string &detail) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(wait_ms),
                      [&] { return phase_ != Phase::kConnecting || finished_; });
    if (finished_ && phase_ == Phase::kConnecting) return Phase::kStopped;
    detail = phase_ == Phase::kHls ? hls_url_ : phase_ == Phase::kFailed ? error_ : content_type_;
    return phase_;
  }

  // Where a listener that joins now starts: a little back from the newest
  // audio, so that its player can start at once. For a format with a header
  // (WAV, Ogg) the listener gets the header first and starts at a point its
  // decoder can take up: an Ogg page, a whole WAV sample frame.
  void Join(std::uint64_t &seq, std::size_t &offset, std::string &header) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uint64_t end = first_seq_ + chunks_.size();
    seq = end;
    offset = 0;
    std::size_t bytes = 0;
    std::uint64_t position = published_;
    while (seq > first_seq_ && bytes < options_.join_bytes) {
      const std::string &chunk = chunks_[--seq - first_seq_];
      bytes += chunk.size();
      position -= chunk.size();
    }
    if (!start_.Complete()) {
      // Still reading the header: the whole start of the stream is kept.
      if (first_seq_ == 0) seq = 0;
      return;
    }
    if (start_.Header().empty()) return;
    if (position < start_.Header().size() && first_seq_ == 0) {
      seq = 0;  // the header itself is still kept: the listener hears it in place
      return;
    }
    header = start_.Header();
    for (; seq < end; ++seq) {
      const std::string &chunk = chunks_[seq - first_seq_];
      std::size_t at = start_.StartOffset(position, chunk);
      if (at != std::string_view::npos) {
        offset = at;
        return;
      }
      position += chunk.size();
    }
  }

  // A listener's next bytes from chunk `seq`, byte `offset`. A listener that
  // fell behind the kept audio skips ahead to the oldest kept chunk.
  long Read(std::uint64_t &seq, std::size_t &offset, char *buf, std::size_t max) {
    std::unique_lock<std::mutex> guard(lock_);
    auto available = [&] { return seq < first_seq_ + chunks_.size(); };
    if (!available() && !EndedLocked())
      changed_.wait_for(guard, std::chrono::milliseconds(kReaderWaitMs), [&] { return available() || EndedLocked(); });
    if (seq < first_seq_) {
      seq = first_seq_;
      offset = 0;
    }
    // Everything kept that fits: one send for a whole batch.
    std::size_t n = 0;
    while (n < max && available()) {
      const std::string &chunk = chunks_[seq - first_seq_];
      const std::size_t take = std::min(max - n, chunk.size() - offset);
      std::memcpy(buf + n, chunk.data() + offset, take);
      n += take;
      offset += take;
      if (offset == chunk.size()) {
        ++seq;
        offset = 0;
      }
    }
    if (n > 0) return long(n);
    return EndedLocked() ? kBodyEnd : 0;
  }

 private:
  // The outcome of one upstream connection.
  struct Attempt {
    enum Kind { kAudioEnded, kPlaylist, kHls, kNotAudio, kHttpError, kFailed, kStopped } kind = kFailed;
    bool had_audio = false;
    long status = 0;
    std::vector<std::string> entries;
  };

  // Caller holds lock_.
  bool EndedLocked() const { return stop_ || finished_ || phase_ == Phase::kFailed || phase_ == Phase::kStopped; }

  // True when the upstream should close: asked to stop, or no listener for
  // longer than the linger time. Once true it stays true.
  bool ShouldEnd() {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_ || (listeners_ == 0 && MonotonicMs() - alone_since_ms_ >= options_.linger_ms)) ending_ = true;
    return ending_;
  }

  // The board first: whoever wakes on the phase change reads it.
  void SetPhase(Phase phase, std::string detail = {}) {
    switch (phase) {
      case Phase::kConnecting: board_->SetState("connecting"); break;
      case Phase::kPlaying: board_->SetState("playing"); break;
      case Phase::kReconnecting: board_->SetState("reconnecting"); break;
      case Phase::kFailed: board_->SetState("failed", detail); break;
      case Phase::kHls:
      case Phase::kStopped: board_->SetState("stopped"); break;
    }
    std::lock_guard<std::mutex> guard(lock_);
    phase_ = phase;
    if (phase == Phase::kHls) hls_url_ = std::move(detail);
    else if (phase == Phase::kFailed) error_ = std::move(detail);
    changed_.notify_all();
  }

  // The first audio of a connection: the pages' content type (fixed by the
  // first connection that played) and the station's ICY details.
  void StartAudio(const StreamHeaders &headers) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (content_type_.empty()) content_type_ = AudioContentType(headers.content_type);
    }
    board_->SetStation(headers.name, headers.genre, headers.bitrate);
  }

  void Publish(std::string &audio, std::vector<std::string> &blocks) {
    if (!audio.empty()) {
      bool first = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        start_.Feed(audio);
        published_ += audio.size();
        buffered_ += audio.size();
        chunks_.push_back(std::move(audio));
        while (buffered_ > options_.buffer_bytes && chunks_.size() > 1) {
          buffered_ -= chunks_.front().size();
          chunks_.pop_front();
          ++first_seq_;
        }
        last_audio_ms_ = MonotonicMs();
        first = phase_ != Phase::kPlaying;
        // The listeners wake for a batch, not for every piece the station's
        // connection hands over (often a frame of a kilobyte): a relay to
        // fifty pages would otherwise switch threads fifty times a frame.
        // A batch is kWakeBytes or kWakeMs of audio, whichever comes first;
        // a listener that is not woken takes what there is at its own wait's
        // end (kReaderWaitMs), so a station that pauses is still heard.
        if (first || published_ - woken_bytes_ >= kWakeBytes || last_audio_ms_ - woken_ms_ >= kWakeMs) {
          woken_bytes_ = published_;
          woken_ms_ = last_audio_ms_;
          changed_.notify_all();
        }
      }
      if (first) SetPhase(Phase::kPlaying);
      audio.clear();
    }
    for (const std::string &block : blocks)
      if (std::optional<std::string> title = StreamTitleOf(block)) board_->SetTitle(DecodeStationText(*title));
    blocks.clear();
  }

  // The request for one upstream connection, callbacks aside.
  TransferRequest UpstreamRequest(const std::string &entry) const {
    TransferRequest request;
    request.url = entry;
    request.headers = {"Icy-MetaData: 1"};
    request.user_agent = std::string(kBrowserAgent);
    request.follow_redirects = true;
    request.max_redirects = 10;
    request.accept_icy = true;
    request.connect_timeout_ms = options_.connect_timeout_ms;
    request.low_speed_seconds = options_.stall_seconds;
    return request;
  }

  // The attempt's outcome from what the answer turned out to be, once it
  // has ended.
  static void Conclude(const AnswerSniffer &sniffer, const TransferResult &transfer, const std::string &entry,
                       Attempt &result) {
    switch (sniffer.Kind()) {
      case AnswerKind::kAudio:
        result.kind = Attempt::kAudioEnded;
        break;
      case AnswerKind::kPlaylist: {
        const std::string &body = sniffer.Held();
        if (!transfer.ok || body.size() > kMaxPlaylistBytes) break;  // kFailed
        if (RefinePlaylistKind(sniffer.Playlist(), body) == PlaylistKind::kHls) {
          result.kind = Attempt::kHls;
        } else {
          result.kind = Attempt::kPlaylist;
          result.entries =
              ParsePlaylist(sniffer.Playlist(), body, transfer.effective_url.empty() ? entry : transfer.effective_url);
        }
        break;
      }
      case AnswerKind::kHttpError:
        result.kind = Attempt::kHttpError;
        result.status = sniffer.Status();
        break;
      case AnswerKind::kNotAudio:
        result.kind = Attempt::kNotAudio;
        break;
      case AnswerKind::kUndecided:
        break;
    }
  }

  // One upstream connection: the answer is sniffed, then relayed as audio
  // or gathered as a playlist.
  Attempt Connect(const std::string &entry) {
    ++connections_;
    Attempt result;
    StreamHeaders headers;
    AnswerSniffer sniffer;
    IcyDemuxer demuxer;
    std::string audio;
    std::vector<std::string> blocks;
    std::uint64_t gathered_ms = 0;  // when the last WaitToGather ended

    auto feed_audio = [&](std::string_view bytes) {
      demuxer.Feed(bytes, audio, blocks);
      result.had_audio = result.had_audio || !audio.empty();
      Publish(audio, blocks);
    };
    // Once the answer is audio: its ICY framing, the station's details and
    // the bytes sniffed so far.
    auto begin_audio = [&] {
      demuxer = IcyDemuxer(headers.metaint);
      StartAudio(headers);
      feed_audio(sniffer.TakeHead());
    };

    TransferRequest request = UpstreamRequest(entry);
    request.on_header = [&](std::string_view line) { headers.TakeLine(line); };
    request.should_stop = [&] { return ShouldEnd(); };
    request.on_data = [&](std::string_view bytes) {
      if (sniffer.Kind() == AnswerKind::kAudio) {
        feed_audio(bytes);
        if (bytes.size() < kGatherBelowBytes && MonotonicMs() - gathered_ms >= kGatherAfterMs) {
          WaitToGather();
          gathered_ms = MonotonicMs();
        }
        return true;
      }
      if (sniffer.Feed(headers.status, headers.content_type, bytes) == AnswerKind::kAudio) begin_audio();
      return sniffer.WantsMore();
    };
    TransferResult transfer = Transfer(request);
    if (ShouldEnd()) {
      result.kind = Attempt::kStopped;
      return result;
    }
    if (sniffer.Kind() == AnswerKind::kUndecided &&
        sniffer.Finish(headers.status, headers.content_type) == AnswerKind::kAudio)
      begin_audio();
    Conclude(sniffer, transfer, entry, result);
    return result;
  }

  // A station sends its audio a frame (a kilobyte or so) at a time. After a
  // small piece that came on its own (not within kGatherAfterMs of the last such
  // wait) this thread waits a moment, so that the next read takes the frames
  // that came meanwhile at once: the connection then wakes it a few times a
  // second instead of once a frame. The pieces read right after a wait (a
  // full read, or the chunks of a chunked answer, which come one callback
  // each) are never waited for, so a station is never read slower than it
  // sends. Cut short by a stop.
  void WaitToGather() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(kGatherMs), [this] { return stop_; });
  }

  // Waits `delay_ms` unless asked to stop or left alone meanwhile.
  void WaitBeforeRetry(std::uint64_t delay_ms) {
    const std::uint64_t until = MonotonicMs() + delay_ms;
    while (!ShouldEnd()) {
      std::uint64_t now = MonotonicMs();
      if (now >= until) return;
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait_for(guard, std::chrono::milliseconds(std::min<std::uint64_t>(until - now, 200)));
    }
  }

  std::uint64_t LastAudioMs() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_audio_ms_;
  }

  // The upstream thread: entries tried in order, reconnects with growing
  // waits, until no listener is left, the relay stops, or it gives up.
  void Run() {
    std::vector<std::string> entries{url_};
    std::size_t index = 0;
    int failures = 0;
    int expansions = 0;
    bool played = false;
    std::string last_error(kUnreachable);
    SetPhase(Phase::kConnecting);
    while (!ShouldEnd()) {
      Attempt attempt = Connect(entries[index]);
      if (attempt.kind == Attempt::kStopped) break;
      if (attempt.kind == Attempt::kPlaylist && !attempt.entries.empty() && expansions < kMaxPlaylistExpansions) {
        ++expansions;
        entries.erase(entries.begin() + std::ptrdiff_t(index));
        entries.insert(entries.begin() + std::ptrdiff_t(index), attempt.entries.begin(), attempt.entries.end());
        continue;
      }
      if (attempt.kind == Attempt::kHls && !played) {
        SetPhase(Phase::kHls, entries[index]);
        break;
      }
      switch (attempt.kind) {
        case Attempt::kPlaylist: last_error = kEmptyPlaylist; break;
        case Attempt::kNotAudio: last_error = kNotAudio; break;
        case Attempt::kHttpError: last_error = Format(kStationError, attempt.status); break;
        case Attempt::kAudioEnded: last_error = kStoppedSending; break;
        default: last_error = kUnreachable; break;
      }
      if (attempt.had_audio) {
        played = true;
        failures = 0;
      } else {
        ++failures;
        index = (index + 1) % entries.size();
      }
      if (!played && failures >= int(entries.size())) {
        SetPhase(Phase::kFailed, last_error);
        break;
      }
      if (played && MonotonicMs() - LastAudioMs() >= options_.give_up_ms) {
        SetPhase(Phase::kFailed, last_error);
        break;
      }
      if (played) SetPhase(Phase::kReconnecting);
      WaitBeforeRetry(ReconnectDelayMs(std::max(failures, 1)));
    }
    Phase phase;
    {
      std::lock_guard<std::mutex> guard(lock_);
      phase = phase_;
    }
    if (phase != Phase::kFailed && phase != Phase::kHls) SetPhase(Phase::kStopped);
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    changed_.notify_all();
  }

  const std::string url_;
  const RelayOptions options_;
  const std::shared_ptr<NowPlaying> board_;
  std::atomic<std::uint64_t> &connections_;
  std::thread thread_;  // started by Start, joined by the relay
  std::atomic<bool> finished_{false};

  std::mutex lock_;  // guards every member below (finished_ is also set under it)
  std::condition_variable changed_;  // new audio, a phase change, a listener change, stop
  std::deque<std::string> chunks_;   // recent audio, oldest first
  std::uint64_t first_seq_ = 0;      // number of chunks_.front()
  std::size_t buffered_ = 0;         // bytes in chunks_
  std::uint64_t published_ = 0;      // bytes of audio ever published
  StreamStart start_;                // the format's header, for listeners that join
  std::uint64_t last_audio_ms_ = 0;
  std::uint64_t woken_bytes_ = 0;    // published_ when the listeners were last woken for audio
  std::uint64_t woken_ms_ = 0;       // and when
  Phase phase_ = Phase::kConnecting;
  std::string content_type_;
  std::string hls_url_;
  std::string error_;
  int listeners_ = 0;
  std::uint64_t alone_since_ms_;
  bool stop_ = false;
  bool ending_ = false;
};

// A page listening to a station; its end is the listener's departure.
struct StreamRelay::Listener {
  explicit Listener(std::shared_ptr<Station> s) : station(std::move(s)) {}
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  ~Listener() { station->RemoveListener(); }

  std::shared_ptr<Station> station;
  std::uint64_t seq = 0;
  std::size_t offset = 0;
  std::string header;       // sent before the audio to a listener that joined
  std::size_t header_sent = 0;
};

StreamRelay::StreamRelay(RelayOptions options) : options_(options) {}

StreamRelay::~StreamRelay() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto &[url, station] : stations_) station->Stop();
  for (auto &station : retired_) station->Stop();
  for (auto &[url, station] : stations_) station->Join();
  for (auto &station : retired_) station->Join();
  for (auto &[url, board] : boards_) board->Close();
}

std::shared_ptr<NowPlaying> StreamRelay::BoardLocked(const std::string &url) {
  auto found = boards_.find(url);
  if (found != boards_.end()) return found->second;
  if (boards_.size() >= kMaxBoards) {
    // Forget a board that nothing else holds (no station, no event stream).
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
      if (it->second.use_count() == 1) {
        boards_.erase(it);
        break;
      }
    }
  }
  auto board = std::make_shared<NowPlaying>(url);
  boards_.emplace(url, board);
  return board;
}

void StreamRelay::ReapLocked() {
  for (auto it = stations_.begin(); it != stations_.end();) {
    if (it->second->Finished()) {
      it->second->Join();
      it = stations_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->Finished()) {
      (*it)->Join();
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t StreamRelay::RunningStations() {
  std::lock_guard<std::mutex> guard(lock_);
  ReapLocked();
  return stations_.size();
}

void StreamRelay::ServeRelay(const HttpRequest &request, HttpResponse &response) {
  const std::string url = Trim(QueryParam(request.query, "url"));
  if (!IsWebAddress(url)) return SendError(response, 400, kInvalidAudioAddress);

  std::shared_ptr<Listener> listener;
  bool opened_here = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ReapLocked();
    auto found = stations_.find(url);
    if (found != stations_.end() && found->second->AddListener()) {
      listener = std::make_shared<Listener>(found->second);
    } else {
      if (found != stations_.end()) {
        // Ending: it closes by itself; a new upstream takes its place.
        retired_.push_back(std::move(found->second));
        stations_.erase(found);
      }
      if (stations_.size() >= options_.max_stations)
        return SendError(response, 503, Format(kTooMany, options_.max_stations));
      auto station = std::make_shared<Station>(url, options_, BoardLocked(url), connections_);
      station->AddListener();
      listener = std::make_shared<Listener>(station);
      opened_here = true;
      station->Start();
      stations_.emplace(url, std::move(station));
    }
  }

  std::string detail;
  switch (listener->station->WaitOpen(options_.open_wait_ms, detail)) {
    case Phase::kPlaying:
    case Phase::kReconnecting:
      // The page that opened the station hears it from its first byte; a
      // page that joins later starts a little back from the newest audio,
      // after the format's header.
      if (!opened_here) listener->station->Join(listener->seq, listener->offset, listener->header);
      response.status = 200;
      response.content_type = detail;
      response.SetHeader("Cache-Control", "no-cache, no-store");
      response.SetHeader("Connection", "close");
      response.SendStream([listener](char *buf, std::size_t max) -> long {
        Listener &l = *listener;
        if (l.header_sent < l.header.size()) {
          std::size_t n = std::min(max, l.header.size() - l.header_sent);
          std::memcpy(buf, l.header.data() + l.header_sent, n);
          l.header_sent += n;
          return long(n);
        }
        return l.station->Read(l.seq, l.offset, buf, max);
      });
      return;
    case Phase::kHls:
      // A segment playlist: the page plays the address itself.
      response.status = 302;
      response.content_type.clear();
      response.SetHeader("Location", detail);
      response.SetHeader("Connection", "close");
      response.body.clear();
      return;
    case Phase::kFailed: return SendError(response, 502, detail);
    case Phase::kStopped: return SendError(response, 503, kShuttingDown);
    case Phase::kConnecting: return SendError(response, 504, kNoStart);
  }
}

void StreamRelay::ServeNowPlaying(const HttpRequest &request, HttpResponse &response) {
  const std::string url = Trim(QueryParam(request.query, "url"));
  if (!IsWebAddress(url)) return SendError(response, 400, kInvalidAudioAddress);
  std::shared_ptr<NowPlaying> board;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = boards_.find(url);
    if (found != boards_.end()) board = found->second;
  }
  SendJson(response, 200, board ? board->Json() : NowPlaying(url).Json());
}

void StreamRelay::ServeNowPlayingEvents(const HttpRequest &request, HttpResponse &response) {
  const std::string url = Trim(QueryParam(request.query, "url"));
  if (!IsWebAddress(url)) return SendError(response, 400, kInvalidAudioAddress);
  std::shared_ptr<NowPlaying> board;
  {
    std::lock_guard<std::mutex> guard(lock_);
    board = BoardLocked(url);
  }
  struct Events {
    std::shared_ptr<NowPlaying> board;
    std::uint64_t seen = ~std::uint64_t(0);  // sends the current state first
    std::string pending;
    std::size_t sent = 0;
    std::uint64_t last_ms = MonotonicMs();
  };
  auto events = std::make_shared<Events>();
  events->board = std::move(board);
  response.status = 200;
  response.content_type = "text/event-stream";
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("Connection", "close");
  response.SendStream([events](char *buf, std::size_t max) -> long {
    Events &e = *events;
    if (e.sent == e.pending.size()) {
      e.pending.clear();
      e.sent = 0;
      if (e.board->WaitForChange(e.seen, kReaderWaitMs)) e.pending = "data: " + e.board->Json() + "\n\n";
      else if (e.board->Closed()) return kBodyEnd;
      else if (MonotonicMs() - e.last_ms >= kKeepAliveMs) e.pending = ": keep-alive\n\n";
      else return 0;
      e.last_ms = MonotonicMs();
    }
    std::size_t n = std::min(max, e.pending.size() - e.sent);
    std::memcpy(buf, e.pending.data() + e.sent, n);
    e.sent += n;
    return long(n);
  });
}

}  // namespace zavora
