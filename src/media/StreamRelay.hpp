#pragma once

#include "common/HttpMessage.hpp"
#include "media/RelayStation.hpp"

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
// One upstream connection per station address (a RelayStation), however
// many pages listen; each upstream runs on a "zavora-relay" thread owned by
// StreamRelay, which joins finished ones when it next opens a station and
// stops and joins all of them in its destructor. An upstream whose last
// listener left is closed after `linger_ms`. ICY titles go to a NowPlaying
// board per address, which the now-playing routes read.
namespace zavora {

class NowPlaying;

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
  struct Listener;

  // The board of `url`, made when missing. Caller holds lock_.
  std::shared_ptr<NowPlaying> BoardLocked(const std::string &url);
  // Joins the threads of stations that ended and forgets them. Caller holds lock_.
  void ReapLocked();

  const RelayOptions options_;
  std::atomic<std::uint64_t> connections_{0};
  std::mutex lock_;  // guards stations_ and boards_
  std::map<std::string, std::shared_ptr<RelayStation>> stations_;
  std::map<std::string, std::shared_ptr<NowPlaying>> boards_;
  // Stations replaced while their upstream was still closing.
  std::vector<std::shared_ptr<RelayStation>> retired_;
};

}  // namespace zavora
