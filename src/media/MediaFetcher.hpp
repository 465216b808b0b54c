#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The media service's web fetcher: every transfer of the media routes (logos,
// feeds, downloads, recordings) runs through it with one of four profiles
// that fix its time limit, size limit and user agent. Transfers run in
// process (outside/HttpTransfer) on the calling thread and follow redirects.
namespace zavora {

// The agent sent for logos and recordings: some station servers refuse
// anything that does not look like a browser.
inline constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36";
inline constexpr std::string_view kMediaAgent = "ZavoraMedia/1.1";

struct FetchProfile {
  long timeout_ms;           // whole transfer; 0: none
  std::uint64_t max_bytes;   // largest body accepted
  std::string_view user_agent;
  long max_redirects;
};

inline constexpr FetchProfile kIconProfile{7000, 524288, kBrowserAgent, 50};
inline constexpr FetchProfile kFeedProfile{18000, 10485760, kMediaAgent, 50};
inline constexpr FetchProfile kDownloadProfile{240000, 209715200, kMediaAgent, 50};
inline constexpr FetchProfile kRecordingProfile{0, 134217728, kBrowserAgent, 50};

// What a capture gives its caller: the final HTTP status after redirects and
// the body. A transfer that did not complete (no connection, time limit,
// size limit, redirect loop, connection lost) gives status 0 and no body,
// so callers judge every failure the same way.
struct CaptureResult {
  long status = 0;
  std::string body;
};

// Fetches `url` into memory. Never throws for network trouble.
CaptureResult CaptureFetch(const FetchProfile &profile, const std::string &url);

// Outcome of a transfer into a sink.
struct SinkResult {
  bool complete = false;  // the body arrived whole
  bool stopped = false;   // should_stop or the sink ended it
  long status = 0;
  std::uint64_t bytes = 0;  // bytes handed to the sink
};

// Fetches `url` handing the body to `sink` as it arrives; the sink returns
// false to end the transfer (a write failure). `should_stop` is polled while
// the transfer runs and ends it at once. Never throws for network trouble.
SinkResult FetchToSink(const FetchProfile &profile, const std::string &url,
                       const std::function<bool(std::string_view)> &sink,
                       const std::function<bool()> &should_stop = {});

}  // namespace zavora
