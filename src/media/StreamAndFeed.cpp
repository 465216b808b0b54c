/*
 * Checks a station or feed address taken from the query, then either redirects the player to it or
 * fetches the feed with CaptureFetch and returns the body with a content type guessed from its
 * leading bytes. Each function writes straight into the given response and keeps nothing between
 * calls.
 */
#include "media/StreamAndFeed.hpp"

#include "media/MediaFetcher.hpp"
#include "media/MediaText.hpp"

namespace zavora {

namespace {

constexpr std::string_view kInvalidFeed = "Please enter a valid web address starting with http:// or https://.";
constexpr std::string_view kFeedFailed = "Could not load that online feed right now. Check your connection and try again.";

}  // namespace

void ServeStreamRedirect(const std::string &url, HttpResponse &response) {
  if (!IsWebAddress(url)) {
    SendError(response, 400, kInvalidAudioAddress);
    return;
  }
  response.status = 302;
  response.content_type.clear();
  response.SetHeader("Location", url);
  response.SetHeader("Connection", "close");
  response.body.clear();
}

std::string FeedContentType(std::string_view body) {
  std::string_view head = body.substr(0, 64);
  size_t i = 0;
  while (i < head.size() && static_cast<unsigned char>(head[i]) <= 32) ++i;
  if (i < head.size()) {
    if (head[i] == '<') return "application/xml; charset=utf-8";
    if (head[i] == '{' || head[i] == '[') return "application/json; charset=utf-8";
  }
  return "text/plain; charset=utf-8";
}

void ServeFeed(const std::string &url, HttpResponse &response) {
  if (!IsWebAddress(url)) {
    SendError(response, 400, kInvalidFeed);
    return;
  }
  CaptureResult fetched = CaptureFetch(kFeedProfile, url);
  // Any status from 200 to 399 with a non-empty body is a success. An empty 200 body gives 502
  // like a failed fetch.
  if (fetched.status < 200 || fetched.status >= 400 || fetched.body.empty()) {
    SendError(response, 502, kFeedFailed);
    return;
  }
  response.status = 200;
  response.content_type = FeedContentType(fetched.body);
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", "no-cache");
  response.body = std::move(fetched.body);
}

}  // namespace zavora
