/*
 * Runs one station address's upstream connection on its own thread and shares the audio it
 * receives with any number of listeners through a bounded list of chunks. Run tries addresses in
 * turn through Connect. Connect sniffs each answer with AnswerSniffer, strips the ICY titles from
 * audio and hands the audio to Publish, or collects a playlist's addresses for Run to try.
 * Listeners call AddListener, WaitOpen and StartPoint, then Read over and over, each keeping its
 * own chunk number and byte offset. Every shared member sits under lock_, and changed_ wakes
 * waiters on new audio, a phase change, a listener change or stop.
 */
#include "media/RelayStation.hpp"

#include "common/HttpMessage.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/AnswerSniffer.hpp"
#include "media/Connectivity.hpp"
#include "media/IcyMetadata.hpp"
#include "media/MediaFetcher.hpp"
#include "media/NowPlaying.hpp"
#include "media/Playlist.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace zavora {

namespace {

// Playlists inside playlists followed before the address counts as broken.
constexpr int kMaxPlaylistExpansions = 4;
// The cap for ReconnectDelayMs.
constexpr std::uint64_t kMaxReconnectDelayMs = 10000;

// Listener-facing messages; Explain picks one for each failed attempt.
constexpr std::string_view kNotAudio = "That station sent a web page instead of audio.";
constexpr std::string_view kUnreachable = "That station could not be reached. Check the address or try again later.";
constexpr std::string_view kOffline = "You seem to be offline. Check the internet connection, then try again.";
constexpr std::string_view kNameNotFound = "That station's server could not be found: the station may have closed or moved.";
constexpr std::string_view kRefused = "That station's server is not taking listeners.";
constexpr std::string_view kTimedOut = "That station did not answer in time.";
constexpr std::string_view kCut = "The connection to that station was cut.";
constexpr std::string_view kEmptyPlaylist = "That station's playlist holds no stream addresses.";
constexpr std::string_view kStoppedSending = "That station stopped sending audio.";
// A printf-style format that Format fills with the HTTP status.
constexpr const char *kStationError = "That station answered with an error (HTTP %ld).";

// The type the pages get: the station's, or MP3 when it names none.
std::string AudioContentType(const std::string &content_type) {
  // A missing or generic binary type is sent to the pages as MP3.
  if (content_type.empty() || content_type == "application/octet-stream") return "audio/mpeg";
  return content_type;
}

}  // namespace

// Worked example: 1 gives 250, 2 gives 500, 6 gives 8000, and 7 doubles once more to 16000, which
// is capped to 10000. The loop stops at the cap, so a large count cannot overflow.
std::uint64_t ReconnectDelayMs(int failures) noexcept {
  if (failures <= 0) return 0;
  std::uint64_t delay = 250;
  for (int i = 1; i < failures && delay < kMaxReconnectDelayMs; ++i) delay *= 2;
  return std::min(delay, kMaxReconnectDelayMs);
}

// alone_since_ms_ starts now, so a station nobody ever joins still ends after linger_ms.
RelayStation::RelayStation(std::string url, const RelayOptions &options, std::shared_ptr<NowPlaying> board,
                           std::atomic<std::uint64_t> &connections)
    : url_(std::move(url)), options_(options), board_(std::move(board)), connections_(connections),
      alone_since_ms_(MonotonicMs()) {}

void RelayStation::Start() {
  // The thread uses this, so the station must not be destroyed before Join returns.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zavora-relay");
    Run();
  });
}

// Run sees the flag through ShouldEnd, also from inside a transfer through should_stop; the notify
// wakes readers and WaitBeforeRetry.
void RelayStation::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = true;
  changed_.notify_all();
}

void RelayStation::Join() {
  if (thread_.joinable()) thread_.join();
}

bool RelayStation::AddListener() {
  std::lock_guard<std::mutex> guard(lock_);
  // An HLS answer never publishes audio, so joining it is refused like an ending station.
  if (ending_ || stop_ || finished_ || phase_ == RelayPhase::kFailed || phase_ == RelayPhase::kHls) return false;
  ++listeners_;
  return true;
}

void RelayStation::RemoveListener() {
  std::lock_guard<std::mutex> guard(lock_);
  // The linger clock restarts when the last listener leaves; the notify lets the upstream re-check
  // ShouldEnd.
  if (--listeners_ == 0) alone_since_ms_ = MonotonicMs();
  changed_.notify_all();
}

RelayPhase RelayStation::WaitOpen(std::uint64_t wait_ms, std::string &detail) {
  std::unique_lock<std::mutex> guard(lock_);
  // If the wait times out, the phase is still kConnecting and is returned with content_type_ as
  // the detail.
  changed_.wait_for(guard, std::chrono::milliseconds(wait_ms),
                    [&] { return phase_ != RelayPhase::kConnecting || finished_; });
  // A relay that ended without ever leaving kConnecting is reported as stopped.
  if (finished_ && phase_ == RelayPhase::kConnecting) return RelayPhase::kStopped;
  detail = phase_ == RelayPhase::kHls ? hls_url_ : phase_ == RelayPhase::kFailed ? error_ : content_type_;
  return phase_;
}

void RelayStation::StartPoint(std::uint64_t &seq, std::size_t &offset, std::string &header) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::uint64_t end = first_seq_ + chunks_.size();
  seq = end;
  offset = 0;
  std::size_t bytes = 0;
  std::uint64_t position = published_;
  // Walks back from the newest chunk until join_bytes are gathered; position tracks the stream
  // byte where chunk seq begins. Example: three 40 KiB chunks and 64 KiB gives seq 1, which is 80
  // KiB back.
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
  // A format without a header starts at the walked-back chunk, offset 0.
  if (start_.Header().empty()) return;
  // The walk reached into the header while it is still kept from chunk 0, so the listener reads it
  // in place.
  if (position < start_.Header().size() && first_seq_ == 0) {
    seq = 0;  // the header itself is still kept: the listener hears it in place
    return;
  }
  header = start_.Header();
  // The header is sent separately, then the chunks are scanned forward for a point the decoder can
  // take up. If none is found, seq ends at end, offset 0, and the listener waits for the next
  // chunk.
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

long RelayStation::Read(std::uint64_t &seq, std::size_t &offset, char *buf, std::size_t max) {
  std::unique_lock<std::mutex> guard(lock_);
  auto available = [&] { return seq < first_seq_ + chunks_.size(); };
  if (!available() && !EndedLocked())
    changed_.wait_for(guard, std::chrono::milliseconds(kRelayReaderWaitMs), [&] { return available() || EndedLocked(); });
  // Chunks this listener had not read were evicted; it resumes at the oldest kept one.
  if (seq < first_seq_) {
    seq = first_seq_;
    offset = 0;
  }
  if (available()) {
    const std::string &chunk = chunks_[seq - first_seq_];
    // One call never spans chunks: it copies at most the rest of the current chunk.
    std::size_t n = std::min(max, chunk.size() - offset);
    std::memcpy(buf, chunk.data() + offset, n);
    offset += n;
    if (offset == chunk.size()) {
      ++seq;
      offset = 0;
    }
    return long(n);
  }
  // 0 tells the caller to try again; kBodyEnd comes only once the relay has ended and the listener
  // has read everything.
  return EndedLocked() ? kBodyEnd : 0;
}

bool RelayStation::ShouldEnd() {
  std::lock_guard<std::mutex> guard(lock_);
  // ending_ latches, so a listener joining after the linger time cannot revive an upstream already
  // closing.
  if (stop_ || (listeners_ == 0 && MonotonicMs() - alone_since_ms_ >= options_.linger_ms)) ending_ = true;
  return ending_;
}

// The board first: whoever wakes on the phase change reads it.
void RelayStation::SetPhase(RelayPhase phase, std::string detail, std::string_view failure) {
  switch (phase) {
    case RelayPhase::kConnecting: board_->SetState("connecting"); break;
    case RelayPhase::kPlaying: board_->SetState("playing"); break;
    case RelayPhase::kReconnecting: board_->SetState("reconnecting"); break;
    case RelayPhase::kFailed: board_->SetState("failed", detail, failure); break;
    case RelayPhase::kHls:
    // HLS shows as stopped on the board, since the relay itself plays nothing.
    case RelayPhase::kStopped: board_->SetState("stopped"); break;
  }
  std::lock_guard<std::mutex> guard(lock_);
  phase_ = phase;
  // Only HLS and failure carry a detail; the content type is set by StartAudio.
  if (phase == RelayPhase::kHls) hls_url_ = std::move(detail);
  else if (phase == RelayPhase::kFailed) error_ = std::move(detail);
  changed_.notify_all();
}

// The first audio of a connection: the pages' content type (fixed by the
// first connection that played) and the station's ICY details.
void RelayStation::StartAudio(const StreamHeaders &headers) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The first connection that plays fixes the type. Later reconnects, even to other entries,
    // keep what the pages were already told.
    if (content_type_.empty()) content_type_ = AudioContentType(headers.content_type);
  }
  board_->SetStation(headers.name, headers.genre, headers.bitrate);
}

void RelayStation::Publish(std::string &audio, std::vector<std::string> &blocks) {
  if (!audio.empty()) {
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      start_.Feed(audio);
      published_ += audio.size();
      buffered_ += audio.size();
      chunks_.push_back(std::move(audio));
      // The oldest chunks are evicted while over buffer_bytes, but the newest always stays, even
      // if it alone is larger. first_seq_ advances so listeners' chunk numbers stay valid.
      while (buffered_ > options_.buffer_bytes && chunks_.size() > 1) {
        buffered_ -= chunks_.front().size();
        chunks_.pop_front();
        ++first_seq_;
      }
      last_audio_ms_ = MonotonicMs();
      // The first audio after connecting or reconnecting switches to playing; SetPhase takes
      // lock_, so it runs after the guard is released.
      first = phase_ != RelayPhase::kPlaying;
      changed_.notify_all();
    }
    if (first) SetPhase(RelayPhase::kPlaying);
    audio.clear();
  }
  for (const std::string &block : blocks)
    if (std::optional<std::string> title = StreamTitleOf(block)) board_->SetTitle(DecodeStationText(*title));
  blocks.clear();
}

// The request for one upstream connection, callbacks aside.
TransferRequest RelayStation::UpstreamRequest(const std::string &entry) const {
  TransferRequest request;
  request.url = entry;
  // Asks the station to interleave ICY metadata, which IcyDemuxer separates from the audio.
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
void RelayStation::Conclude(const AnswerSniffer &sniffer, const TransferResult &transfer, const std::string &entry,
                            Attempt &result) {
  switch (sniffer.Kind()) {
    case AnswerKind::kAudio:
      result.kind = Attempt::kAudioEnded;
      break;
    case AnswerKind::kPlaylist: {
      const std::string &body = sniffer.Held();
      // A cut or oversized playlist leaves the attempt kFailed, and so does an undecided answer.
      if (!transfer.ok || body.size() > kMaxPlaylistBytes) break;  // kFailed
      if (RefinePlaylistKind(sniffer.Playlist(), body) == PlaylistKind::kHls) {
        result.kind = Attempt::kHls;
      } else {
        result.kind = Attempt::kPlaylist;
        // Relative entries resolve against the address after redirects.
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
RelayStation::Attempt RelayStation::Connect(const std::string &entry) {
  // Counts every attempt, playlist fetches included.
  ++connections_;
  Attempt result;
  StreamHeaders headers;
  AnswerSniffer sniffer;
  IcyDemuxer demuxer;
  std::string audio;
  std::vector<std::string> blocks;

  // audio and blocks are reused across calls; Publish empties them.
  auto feed_audio = [&](std::string_view bytes) {
    demuxer.Feed(bytes, audio, blocks);
    result.had_audio = result.had_audio || !audio.empty();
    Publish(audio, blocks);
  };
  // Once the answer is audio: its ICY framing, the station's details and
  // the bytes sniffed so far.
  auto begin_audio = [&] {
    // The demuxer is built from the station's metaint only once the headers are in; until then the
    // sniffer holds the bytes.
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
      return true;
    }
    if (sniffer.Feed(headers.status, headers.content_type, bytes) == AnswerKind::kAudio) begin_audio();
    // The sniffer's WantsMore decides whether the transfer goes on.
    return sniffer.WantsMore();
  };
  TransferResult transfer = Transfer(request);
  // A stop or an abandoned relay wins over whatever the answer was.
  if (ShouldEnd()) {
    result.kind = Attempt::kStopped;
    return result;
  }
  // The answer ended before the sniffer decided; if Finish calls it audio, the held bytes are
  // still published.
  if (sniffer.Kind() == AnswerKind::kUndecided &&
      sniffer.Finish(headers.status, headers.content_type) == AnswerKind::kAudio)
    begin_audio();
  Conclude(sniffer, transfer, entry, result);
  result.failure = transfer.failure;
  return result;
}

void RelayStation::Explain(const Attempt &attempt, std::string &error, std::string_view &failure) {
  switch (attempt.kind) {
    // A playlist reaching here yielded no addresses or hit the expansion limit.
    case Attempt::kPlaylist: error = kEmptyPlaylist; failure = "not-audio"; return;
    case Attempt::kNotAudio: error = kNotAudio; failure = "not-audio"; return;
    case Attempt::kHttpError:
      error = Format(kStationError, attempt.status);
      failure = attempt.status >= 500 ? "server" : "refused";
      return;
    case Attempt::kAudioEnded: error = kStoppedSending; failure = "reset"; return;
    default: break;
  }
  switch (attempt.failure) {
    case TransferFailure::kNameLookup:
      // A station's name that does not resolve, on a computer where no name
      // resolves, says nothing about the station.
      if (LooksOffline()) {
        error = kOffline;
        failure = "offline";
      } else {
        error = kNameNotFound;
        failure = "not-found";
      }
      return;
    case TransferFailure::kRefused: error = kRefused; failure = "refused"; return;
    case TransferFailure::kTimedOut: error = kTimedOut; failure = "timeout"; return;
    case TransferFailure::kReset: error = kCut; failure = "reset"; return;
    default: error = kUnreachable; failure = "reset"; return;
  }
}

// Waits `delay_ms` unless asked to stop or left alone meanwhile.
void RelayStation::WaitBeforeRetry(std::uint64_t delay_ms) {
  // Sleeps in slices of at most 200 ms so ShouldEnd is re-checked even without a notify, for
  // example when the linger time runs out.
  const std::uint64_t until = MonotonicMs() + delay_ms;
  while (!ShouldEnd()) {
    std::uint64_t now = MonotonicMs();
    if (now >= until) return;
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(std::min<std::uint64_t>(until - now, 200)));
  }
}

std::uint64_t RelayStation::LastAudioMs() {
  std::lock_guard<std::mutex> guard(lock_);
  return last_audio_ms_;
}

// The upstream thread: entries tried in order, reconnects with growing
// waits, until no listener is left, the relay stops, or it gives up.
void RelayStation::Run() {
  std::vector<std::string> entries{url_};
  std::size_t index = 0;
  int failures = 0;
  int expansions = 0;
  bool played = false;
  std::string last_error(kUnreachable);
  std::string_view last_failure = "reset";
  SetPhase(RelayPhase::kConnecting);
  while (!ShouldEnd()) {
    Attempt attempt = Connect(entries[index]);
    if (attempt.kind == Attempt::kStopped) break;
    // The playlist's entry is replaced in place by its addresses and the first of them is tried at
    // once, with no wait. Example: [u], where u is a PLS holding a and b, becomes [a, b] with
    // index 0.
    if (attempt.kind == Attempt::kPlaylist && !attempt.entries.empty() && expansions < kMaxPlaylistExpansions) {
      ++expansions;
      entries.erase(entries.begin() + std::ptrdiff_t(index));
      entries.insert(entries.begin() + std::ptrdiff_t(index), attempt.entries.begin(), attempt.entries.end());
      continue;
    }
    // HLS is handed to the pages only before anything played; afterwards it counts as a failure.
    if (attempt.kind == Attempt::kHls && !played) {
      SetPhase(RelayPhase::kHls, entries[index]);
      break;
    }
    Explain(attempt, last_error, last_failure);
    // Audio resets the failures and keeps the same entry; a failure moves round-robin to the next
    // one.
    if (attempt.had_audio) {
      played = true;
      failures = 0;
    } else {
      ++failures;
      index = (index + 1) % entries.size();
    }
    // Never played: the relay gives up once failures reach the number of entries.
    if (!played && failures >= int(entries.size())) {
      SetPhase(RelayPhase::kFailed, last_error, last_failure);
      break;
    }
    // After playing, it gives up only when no audio has come for give_up_ms.
    if (played && MonotonicMs() - LastAudioMs() >= options_.give_up_ms) {
      SetPhase(RelayPhase::kFailed, last_error, last_failure);
      break;
    }
    if (played) SetPhase(RelayPhase::kReconnecting);
    // After audio ended, failures is 0, yet a 250 ms wait still applies.
    WaitBeforeRetry(ReconnectDelayMs(std::max(failures, 1)));
  }
  RelayPhase phase;
  {
    std::lock_guard<std::mutex> guard(lock_);
    phase = phase_;
  }
  // Failed and HLS stay as they are so that WaitOpen callers see them.
  if (phase != RelayPhase::kFailed && phase != RelayPhase::kHls) SetPhase(RelayPhase::kStopped);
  std::lock_guard<std::mutex> guard(lock_);
  // finished_ is set last, after the final phase, so that readers drain the kept audio and then
  // get kBodyEnd.
  finished_ = true;
  changed_.notify_all();
}

}  // namespace zavora
