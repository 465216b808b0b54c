/*
 * Runs web transfers under a fetch profile's limits. Both entry points build the same request
 * through RequestFor; one keeps the body in memory, the other streams it to a caller's sink, and
 * each turns the transfer's outcome into the media service's own result type.
 */
#include "media/MediaFetcher.hpp"

#include "outside/HttpTransfer.hpp"

namespace zavora {

namespace {

TransferRequest RequestFor(const FetchProfile &profile, const std::string &url) {
  TransferRequest request;
  request.url = url;
  request.user_agent = std::string(profile.user_agent);
  request.timeout_ms = profile.timeout_ms;
  request.follow_redirects = true;
  request.max_redirects = profile.max_redirects;
  request.max_bytes = profile.max_bytes;
  return request;
}

}  // namespace

CaptureResult CaptureFetch(const FetchProfile &profile, const std::string &url) {
  TransferResult transfer = Transfer(RequestFor(profile, url));
  CaptureResult result;
  // A transfer that did not finish gives status 0 and an empty body, even when the server had
  // already sent a status.
  if (!transfer.ok) return result;
  result.status = transfer.status;
  result.body = std::move(transfer.body);
  return result;
}

SinkResult FetchToSink(const FetchProfile &profile, const std::string &url,
                       const std::function<bool(std::string_view)> &sink,
                       const std::function<bool()> &should_stop) {
  TransferRequest request = RequestFor(profile, url);
  // The sink and the stop check go on the request RequestFor built, so the profile's size limit
  // and redirect rules still apply while streaming.
  request.on_data = sink;
  request.should_stop = should_stop;
  TransferResult transfer = Transfer(request);
  SinkResult result;
  result.complete = transfer.ok;
  result.stopped = transfer.stopped;
  result.status = transfer.status;
  result.bytes = transfer.bytes;
  return result;
}

}  // namespace zavora
