/*
 * Decides whether station addresses play. CheckStation checks the scheme and sets one deadline.
 * CheckAudio fetches the first bytes and sorts the answer into audio, playlist, web page or
 * failure. CheckPlaylist reads the whole playlist and checks its entries through CheckAudio, only
 * one level deep. Each transfer gets the time left before that shared deadline, so one check stays
 * near time_limit_ms, and CheckStations runs CheckStation over a list on several threads.
 */
#include "stations/StationCheck.hpp"

#include "common/Text.hpp"
#include "media/MediaFetcher.hpp"
#include "media/Playlist.hpp"
#include "outside/HttpTransfer.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace zavora {

namespace {

using Clock = std::chrono::steady_clock;

// Enough of an answer to tell audio from a playlist or a web page.
constexpr std::size_t kHeadBytes = 8192;
// A time limit below this is not worth starting a transfer for.
constexpr long kShortestTransferMs = 200;

// Filled by Fetch's callbacks during a single transfer.
struct Probe {
  TransferResult result;
  std::string head;                 // the first bytes of the final answer
  bool cut = false;                 // the answer went on past the head
  std::string permanent_location;   // Location of the last 301 or 308, absolute
};

long StatusOfLine(std::string_view line) {
  // "HTTP/1.1 301 Moved Permanently", "ICY 200 OK"
  if (!StartsWith(line, "HTTP/") && !StartsWith(line, "ICY ")) return -1;
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return -1;
  auto code = ParseInt(line.substr(space + 1, 3));
  return code ? static_cast<long>(*code) : -1;
}

Probe Fetch(const std::string &url, long limit_ms, const CheckOptions &options, std::size_t keep_bytes,
            const std::function<bool()> &should_stop) {
  Probe probe;
  TransferRequest request;
  request.url = url;
  request.user_agent = std::string(kBrowserAgent);
  request.timeout_ms = limit_ms;
  // The connect limit never outlasts the time left.
  request.connect_timeout_ms = std::min(limit_ms, options.connect_limit_ms);
  request.follow_redirects = true;
  request.max_redirects = 5;
  request.accept_icy = true;
  request.should_stop = should_stop;
  long last_status = 0;
  request.on_header = [&](std::string_view line) {
    // Redirects are followed, so each hop sends its own status line. Resetting the head here means
    // it holds only the body of the final answer.
    if (long status = StatusOfLine(line); status >= 0) {
      last_status = status;
      probe.head.clear();
      return;
    }
    // Only permanent redirects with an absolute address are kept. A later 301 or 308 overwrites an
    // earlier one, and relative locations are ignored.
    if ((last_status == 301 || last_status == 308) && StartsWithIgnoreCase(line, "location:")) {
      std::string location = Trim(line.substr(9));
      if (StartsWithIgnoreCase(location, "http://") || StartsWithIgnoreCase(location, "https://"))
        probe.permanent_location = location;
    }
  };
  request.on_data = [&](std::string_view data) {
    // The head never grows past keep_bytes, so `room` cannot wrap. Trace: with 8000 bytes held, a
    // 500-byte chunk adds 192 bytes, sets `cut` and ends the transfer. A chunk that fills the room
    // exactly also counts as cut.
    std::size_t room = keep_bytes - probe.head.size();
    probe.head.append(data.substr(0, room));
    if (data.size() < room) return true;
    probe.cut = true;
    return false;
  };
  probe.result = Transfer(request);
  return probe;
}

std::string MediaType(std::string_view content_type) {
  // "audio/mpeg; charset=x" gives "audio/mpeg"; a type without ";" is taken whole.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  return LowerAscii(TrimView(type));
}

long RemainingMs(Clock::time_point deadline) {
  // Negative once the deadline has passed; callers compare the result with kShortestTransferMs.
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// "6", "0.7": seconds as a person writes them.
std::string FormatSeconds(double seconds) {
  // 6.0 gives "6" and 0.7 gives "0.7".
  std::string text = Format("%.1f", seconds);
  if (EndsWith(text, ".0")) text.resize(text.size() - 2);
  return text;
}

CheckOutcome Dead(std::string reason) {
  CheckOutcome outcome;
  outcome.reason = std::move(reason);
  return outcome;
}

CheckOutcome DeadOf(const Probe &probe, long limit_ms) {
  CheckOutcome outcome = Dead(PlainFailure(probe.result, limit_ms));
  // Only a name-lookup failure with no HTTP status at all counts; CheckPlaylist combines this over
  // a playlist's entries.
  outcome.name_not_found = probe.result.status == 0 && probe.result.failure == TransferFailure::kNameLookup;
  return outcome;
}

// One address, without looking into playlists: audio is live.
CheckOutcome CheckAudio(const std::string &url, Clock::time_point deadline, const CheckOptions &options,
                        const std::function<bool()> &should_stop, int playlist_depth);

CheckOutcome CheckPlaylist(PlaylistKind kind, const Probe &probe, const std::string &url, Clock::time_point deadline,
                           const CheckOptions &options, const std::function<bool()> &should_stop, int depth) {
  std::string body = probe.head;
  // A cut head means the playlist went on, so it is fetched again in full, within the time left
  // and up to kMaxPlaylistBytes.
  if (probe.cut) {
    long limit = RemainingMs(deadline);
    if (limit < kShortestTransferMs) return Dead("No answer within the time limit.");
    Probe whole = Fetch(url, limit, options, kMaxPlaylistBytes, should_stop);
    if (whole.cut) return Dead("The playlist is larger than a playlist can be.");
    body = std::move(whole.head);
  }
  kind = RefinePlaylistKind(kind, body);
  CheckOutcome outcome;
  // An HLS playlist counts as live without fetching segments, and its own address becomes the
  // stream.
  if (kind == PlaylistKind::kHls) {
    outcome.health = StationHealth::kLive;
    outcome.stream_url = url;
    return outcome;
  }
  // Relative entries are resolved against the final address after redirects.
  const std::string base = probe.result.effective_url.empty() ? url : probe.result.effective_url;
  std::vector<std::string> entries = ParsePlaylist(kind, body, base);
  if (entries.empty()) return Dead("The playlist names no streams.");
  std::string first_reason;
  bool names_not_found = true;
  int tried = 0;
  for (const std::string &entry : entries) {
    // Stops after playlist_entries tries or when too little time is left. The first entry that is
    // not dead wins, and its own resolved address is preferred.
    if (tried++ >= options.playlist_entries || RemainingMs(deadline) < kShortestTransferMs) break;
    CheckOutcome inner = CheckAudio(entry, deadline, options, should_stop, depth + 1);
    if (inner.health != StationHealth::kDead) {
      outcome.health = StationHealth::kLive;
      outcome.stream_url = inner.stream_url.empty() ? entry : inner.stream_url;
      return outcome;
    }
    if (first_reason.empty()) first_reason = inner.reason;
    // Stays true only while every entry tried failed on a name lookup.
    names_not_found = names_not_found && inner.name_not_found;
  }
  // No entry was tried, so time ran out first, and that is no name-lookup failure.
  if (first_reason.empty()) {
    first_reason = "No answer within the time limit.";
    names_not_found = false;
  }
  CheckOutcome dead = Dead(Format("None of the playlist's streams answers (%zu listed). First: %s", entries.size(),
                                  first_reason.c_str()));
  dead.name_not_found = names_not_found;
  return dead;
}

CheckOutcome CheckAudio(const std::string &url, Clock::time_point deadline, const CheckOptions &options,
                        const std::function<bool()> &should_stop, int depth) {
  long limit = RemainingMs(deadline);
  if (limit < kShortestTransferMs) return Dead("No answer within the time limit.");
  Probe probe = Fetch(url, limit, options, kHeadBytes, should_stop);
  // A stop requested during the fetch overrides whatever arrived.
  if (should_stop && should_stop()) return Dead("The check was stopped.");
  // Success is a 2xx answer with bytes, or a whole (possibly empty) body;
  // a stream that stops after its first bytes still answered.
  const bool success_status = probe.result.status >= 200 && probe.result.status < 300;
  // A 2xx answer with no bytes and a failed transfer is dead. A 2xx answer with an empty body on a
  // completed transfer goes on to classification.
  if (!success_status || (probe.head.empty() && !probe.result.ok)) return DeadOf(probe, limit);
  const std::string type = MediaType(probe.result.content_type);
  PlaylistKind kind = DetectPlaylist(type, probe.head);
  CheckOutcome outcome;
  if (kind != PlaylistKind::kNone) {
    // Depth above zero means this address came from a playlist, so a nested playlist is refused
    // rather than followed.
    if (depth > 0) return Dead("A playlist names another playlist.");
    outcome = CheckPlaylist(kind, probe, url, deadline, options, should_stop, depth);
  } else if (type == "text/html" || type == "application/xhtml+xml") {
    return Dead("The address gives a web page, not audio.");
  } else if (probe.head.empty()) {
    return Dead("The station sent no audio.");
  } else {
    outcome.health = StationHealth::kLive;
    outcome.stream_url = probe.result.effective_url.empty() ? url : probe.result.effective_url;
  }
  // Only the station's own address (depth 0) can become kRedirected, and only when it was live and
  // its last permanent redirect points elsewhere; new_url then carries that location.
  if (outcome.health == StationHealth::kLive && !probe.permanent_location.empty() && depth == 0 &&
      probe.permanent_location != url) {
    outcome.health = StationHealth::kRedirected;
    outcome.new_url = probe.permanent_location;
  }
  return outcome;
}

}  // namespace

// Statuses are checked before timeouts, so a 404 that also timed out reports the 404. Other codes
// from 300 up, such as 302 or 429, give "refused".
std::string PlainFailure(const TransferResult &result, long limit_ms) {
  const long status = result.status;
  if (status == 404 || status == 410) return Format("The station is no longer at this address (HTTP %ld).", status);
  if (status == 401 || status == 403) return Format("The station does not let listeners in from here (HTTP %ld).", status);
  if (status >= 500) return Format("The station's server has a problem (HTTP %ld).", status);
  if (status >= 300) return Format("The station refused the request (HTTP %ld).", status);
  if (result.timed_out || result.failure == TransferFailure::kTimedOut)
    return Format("The station did not answer within %s seconds.",
                  FormatSeconds(static_cast<double>(limit_ms) / 1000.0).c_str());
  switch (result.failure) {
    case TransferFailure::kNameLookup: return "The station's server name could not be found.";
    case TransferFailure::kRefused: return "The station's server is not taking connections.";
    case TransferFailure::kReset: return "The connection was cut before the station sent anything.";
    case TransferFailure::kSecurity: return "The station's secure connection could not be verified.";
    default: break;
  }
  // A 2xx status that still failed, for example with no body and no known failure.
  if (status > 0 && status < 300) return "The station sent nothing.";
  return "The station could not be reached.";
}

std::string_view StationHealthName(StationHealth health) noexcept {
  switch (health) {
    case StationHealth::kLive: return "live";
    case StationHealth::kRedirected: return "redirected";
    case StationHealth::kDead: break;
  }
  // Any value that is not live or redirected, including a value outside the enum, reads "dead".
  return "dead";
}

CheckOutcome CheckStation(const std::string &url, const CheckOptions &options, const std::function<bool()> &should_stop) {
  // Any exception becomes a dead outcome carrying its message, so one address cannot end
  // CheckStations.
  try {
    std::string_view trimmed = TrimView(url);
    if (!StartsWithIgnoreCase(trimmed, "http://") && !StartsWithIgnoreCase(trimmed, "https://"))
      return Dead("The address is not a web address (http:// or https://).");
    // The deadline is fixed once here, and every nested fetch shares it.
    return CheckAudio(std::string(trimmed), Clock::now() + std::chrono::milliseconds(options.time_limit_ms), options,
                      should_stop, 0);
  } catch (const std::exception &e) {
    return Dead(std::string("The check failed: ") + e.what());
  }
}

std::vector<CheckOutcome> CheckStations(const std::vector<std::string> &urls, const CheckOptions &options,
                                        const std::function<bool()> &should_stop) {
  // Pre-sized so each thread writes only its own slot by index, which keeps results in the order
  // of `urls` without a lock.
  std::vector<CheckOutcome> outcomes(urls.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic `next++` hands each index to exactly one worker; a worker stops at its first
    // index past the end.
    for (std::size_t i = next++; i < urls.size(); i = next++) outcomes[i] = CheckStation(urls[i], options, should_stop);
  };
  // With 3 addresses and concurrency 8 this starts 3 threads. Concurrency 0 or less gives 1
  // thread, and an empty list gives none and an empty result.
  const std::size_t workers = std::min<std::size_t>(urls.size(), static_cast<std::size_t>(std::max(1, options.concurrency)));
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i)
    threads.emplace_back([&work] {
      pthread_setname_np(pthread_self(), "zavora-check");
      work();
    });
  // Every worker is joined before returning, because `work` refers to local variables.
  for (std::thread &thread : threads) thread.join();
  return outcomes;
}

}  // namespace zavora
