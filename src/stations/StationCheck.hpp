#pragma once

#include "outside/HttpTransfer.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Whether station addresses answer with audio: the favourites' health check.
namespace zavora {

struct CheckOptions {
  int concurrency = 8;         // stations checked at once
  long time_limit_ms = 6000;   // per station, playlist entries included
  long connect_limit_ms = 4000;
  int playlist_entries = 3;    // entries of a playlist tried before it counts as dead
};

enum class StationHealth { kLive, kDead, kRedirected };
std::string_view StationHealthName(StationHealth health) noexcept;  // "live", "dead", "redirected"

struct CheckOutcome {
  StationHealth health = StationHealth::kDead;
  std::string reason;      // for a dead station: why, a sentence for the user
  bool name_not_found = false;  // dead because its server's name did not resolve
  std::string new_url;     // for a redirected one: the address it moved to for good
  std::string stream_url;  // the audio address that answered (a playlist's entry), when live
};

// Checks one address: a GET that reads the first bytes of the answer and
// stops. Audio (or an HLS playlist) is live; a PLS, M3U, XSPF or ASX answer is
// resolved and its first entries tried. A permanent redirect (301 or 308)
// to an address that answers makes it redirected; temporary ones (302, 303,
// 307) are how stream hosts balance their load and are followed silently.
// `should_stop` ends it early (the station then counts as dead). Never throws.
CheckOutcome CheckStation(const std::string &url, const CheckOptions &options,
                          const std::function<bool()> &should_stop = {});

// Checks every address, `options.concurrency` at a time on threads named
// "zavora-check" that this call starts and joins; outcomes in the order of
// `urls`. Never throws for network trouble.
std::vector<CheckOutcome> CheckStations(const std::vector<std::string> &urls, const CheckOptions &options,
                                        const std::function<bool()> &should_stop = {});

// Why a transfer that gave no usable answer failed, in plain words for the
// listener: a time-out, an HTTP status by its meaning, or the connection's
// trouble. `limit_ms` is the time the transfer was given.
std::string PlainFailure(const TransferResult &result, long limit_ms);

}  // namespace zavora
