#pragma once

#include "common/HttpMessage.hpp"

#include <string>
#include <string_view>

// The two small network routes: a station address handed back to the player
// as a redirect, and an online feed fetched through the media fetcher (feed
// profile). Both hold no state and take no lock.
namespace zavora {

// GET "/api/media/stream": 302 to `url` (read from the query and trimmed)
// when it is a web address, else 400.
void ServeStreamRedirect(const std::string &url, HttpResponse &response);

// GET "/api/media/fetch": the feed body byte for byte with a content type
// guessed from its first characters; 400 for a bad address, 502 when the
// fetch failed. Blocks for at most the feed profile's time limit.
void ServeFeed(const std::string &url, HttpResponse &response);

// The content type of a feed body by its first byte after blanks (bytes up
// to 32) within its first 64 bytes: XML for "<", JSON for "{" or "[", else
// plain text; always labelled UTF-8.
std::string FeedContentType(std::string_view body);

}  // namespace zavora
