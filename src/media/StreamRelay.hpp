#pragma once

#include "common/HttpMessage.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The stream relay: the engine opens a station itself and hands the page
// the audio only, from its own origin, so the page's Web Audio graph (the
// equaliser) works for every station.
//
// One upstream connection per station address, however many pages listen;
// each upstream runs on a "zavora-relay" thread owned by StreamRelay, which
// joins finished ones when it next opens a station and stops and joins all
// of them in its destructor. An upstream whose last listener left is closed
// after `linger_ms`. Playlist addresses are resolved here and their entries
// tried in order; a dropped or stalled upstream is reconnected with growing
// waits while the pages' connections stay open. ICY titles go to a
// NowPlaying board per address, which the now-playing routes read.
namespace zavora {

class NowPlaying;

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

class StreamRelay {
 public:
  explicit StreamRelay(RelayOptions options = {});
  StreamRelay(const StreamRelay &) = delete;
  StreamRelay &operator=(const StreamRelay &) = delete;
  // Stops every upstream and joins its thread; pages still connected get the
  // end of their stream, event streams end too.
  ~StreamRelay();

  // GET "/api/media/relay?url=": the station's audio, chunked, for as long
  // as the page listens; 302 to the address itself for HLS; a JSON error
  // (400, 502, 503, 504) when the station cannot be relayed.
  void ServeRelay(const HttpRequest &request, HttpResponse &response);
  // GET "/api/media/now-playing?url=": the NowPlaying JSON of that address.
  void ServeNowPlaying(const HttpRequest &request, HttpResponse &response);
  // GET "/api/media/now-playing/events?url=": the same JSON as a
  // "text/event-stream", one event per change, and a comment every 15 s.
  void ServeNowPlayingEvents(const HttpRequest &request, HttpResponse &response);

  // Upstream connection attempts made so far (every station, every retry).
  std::uint64_t UpstreamConnections() const noexcept { return connections_.load(); }
  // Stations whose upstream thread is running.
  std::size_t RunningStations();

 private:
  class Station;
  struct Listener;

  // The board of `url`, made when missing. Caller holds lock_.
  std::shared_ptr<NowPlaying> BoardLocked(const std::string &url);
  // Joins the threads of stations that ended and forgets them. Caller holds lock_.
  void ReapLocked();

  const RelayOptions options_;
  std::atomic<std::uint64_t> connections_{0};
  std::mutex lock_;  // guards stations_ and boards_
  std::map<std::string, std::shared_ptr<Station>> stations_;
  std::map<std::string, std::shared_ptr<NowPlaying>> boards_;
  // Stations replaced while their upstream was still closing.
  std::vector<std::shared_ptr<Station>> retired_;
};

}  // namespace zavora
