/*
 * Shares one RelayStation per station address among all the pages that listen to it, and streams
 * its audio to each page through a Listener. ServeRelay first reaps finished stations and reuses
 * or replaces the entry for the address under lock_. It then waits outside the lock for the
 * station to open and turns the station's phase into a stream, a redirect or an error. NowPlaying
 * boards sit in a separate bounded map, so a board can stay after its station is gone.
 */
#include "media/StreamRelay.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "common/Url.hpp"
#include "media/MediaText.hpp"
#include "media/NowPlaying.hpp"
#include "media/RelayStation.hpp"

#include <algorithm>
#include <cstring>

namespace zavora {

namespace {

// An event stream sends a comment after this much silence, so that a page
// that went away is noticed and proxies keep the connection.
constexpr std::uint64_t kKeepAliveMs = 15000;
// Now-playing boards kept for addresses no longer relayed.
constexpr std::size_t kMaxBoards = 64;

constexpr std::string_view kNoStart = "That station did not start sending audio in time.";
constexpr std::string_view kShuttingDown = "The player is shutting down.";
constexpr const char *kTooMany = "At most %zu stations can be played through the engine at once.";

}  // namespace

// A page listening to a station; its end is the listener's departure.
struct StreamRelay::Listener {
  explicit Listener(std::shared_ptr<RelayStation> s) : station(std::move(s)) {}
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  // The stream callback holds the last shared_ptr. Releasing it ends this page's listening and
  // lowers the station's listener count.
  ~Listener() { station->RemoveListener(); }

  std::shared_ptr<RelayStation> station;
  // seq and offset are the read position passed to Read on each call. StartPoint sets them for a
  // joining page, while the page that opened the station keeps zero.
  std::uint64_t seq = 0;
  std::size_t offset = 0;
  std::string header;       // sent before the audio to a listener that joined
  std::size_t header_sent = 0;
};

StreamRelay::StreamRelay(RelayOptions options) : options_(options) {}

// Every station is told to stop before any is joined, so their upstreams wind down together.
// Boards close last, which makes event streams see Closed() and end.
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
      // A use_count of 1 means only this map holds the board. When every board is still held, none
      // is erased and the map grows past kMaxBoards.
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
    // AddListener can refuse, as it does for a station that is ending. The else branch then
    // retires that station and opens a fresh upstream for the same address.
    if (found != stations_.end() && found->second->AddListener()) {
      listener = std::make_shared<Listener>(found->second);
    } else {
      if (found != stations_.end()) {
        // Ending: it closes by itself; a new upstream takes its place.
        retired_.push_back(std::move(found->second));
        stations_.erase(found);
      }
      // Only stations_ counts towards max_stations, so retired stations that are still closing do
      // not block a new one.
      if (stations_.size() >= options_.max_stations)
        return SendError(response, 503, Format(kTooMany, options_.max_stations));
      auto station = std::make_shared<RelayStation>(url, options_, BoardLocked(url), connections_);
      station->AddListener();
      listener = std::make_shared<Listener>(station);
      opened_here = true;
      station->Start();
      stations_.emplace(url, std::move(station));
    }
  }

  std::string detail;
  // The wait runs with lock_ released, so a slow station does not stall other requests. Depending
  // on the phase, detail comes back as the content type, the playlist address or the error text.
  switch (listener->station->WaitOpen(options_.open_wait_ms, detail)) {
    case RelayPhase::kPlaying:
    case RelayPhase::kReconnecting:
      // The page that opened the station hears it from its first byte; a
      // page that joins later starts a little back from the newest audio,
      // after the format's header.
      if (!opened_here) listener->station->StartPoint(listener->seq, listener->offset, listener->header);
      response.status = 200;
      response.content_type = detail;
      response.SetHeader("Cache-Control", "no-cache, no-store");
      response.SetHeader("Connection", "close");
      // The callback owns the Listener, so the listener count stays up for as long as the stream
      // lives. Any header is copied out first, over several calls when max is small, and only then
      // is audio read.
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
    case RelayPhase::kHls:
      // A segment playlist: the page plays the address itself.
      response.status = 302;
      response.content_type.clear();
      response.SetHeader("Location", detail);
      response.SetHeader("Connection", "close");
      response.body.clear();
      return;
    case RelayPhase::kFailed: return SendError(response, 502, detail);
    case RelayPhase::kStopped: return SendError(response, 503, kShuttingDown);
    // The wait ran out while the station was still connecting. The station stays in stations_ for
    // later pages, and this page gets 504.
    case RelayPhase::kConnecting: return SendError(response, 504, kNoStart);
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
  // An unknown address gets the JSON of a fresh NowPlaying that is never stored, so polling does
  // not add to boards_.
  SendJson(response, 200, board ? board->Json() : NowPlaying(url).Json());
}

void StreamRelay::ServeNowPlayingEvents(const HttpRequest &request, HttpResponse &response) {
  const std::string url = Trim(QueryParam(request.query, "url"));
  if (!IsWebAddress(url)) return SendError(response, 400, kInvalidAudioAddress);
  std::shared_ptr<NowPlaying> board;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Unlike the poll route, this creates the board and holds it. A station opened later for this
    // address then writes to the same board this stream watches, and the board cannot be evicted
    // meanwhile.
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
    // A new message is built only after the previous one is fully copied out. When WaitForChange
    // times out after kRelayReaderWaitMs and the board is open and the keep-alive is not yet due,
    // the callback returns 0 and nothing is sent this call.
    if (e.sent == e.pending.size()) {
      e.pending.clear();
      e.sent = 0;
      if (e.board->WaitForChange(e.seen, kRelayReaderWaitMs)) e.pending = "data: " + e.board->Json() + "\n\n";
      else if (e.board->Closed()) return kBodyEnd;
      else if (MonotonicMs() - e.last_ms >= kKeepAliveMs) e.pending = ": keep-alive\n\n";
      else return 0;
      // Any message sent, event or keep-alive, restarts the keep-alive timer.
      e.last_ms = MonotonicMs();
    }
    std::size_t n = std::min(max, e.pending.size() - e.sent);
    std::memcpy(buf, e.pending.data() + e.sent, n);
    e.sent += n;
    return long(n);
  });
}

}  // namespace zavora
