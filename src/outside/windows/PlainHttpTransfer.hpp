#pragma once

#include "outside/HttpTransfer.hpp"

#include <string>
#include <string_view>

// The stream transfers of the Windows build over Windows Sockets: HTTP/1.0
// read by hand, so that old stream servers that answer "ICY 200 OK" in place
// of an HTTP status line (which WinHTTP refuses) play. Only http:// is
// spoken here; HttpTransfer.cpp sends stream transfers (accept_icy) of
// http:// addresses this way and everything else through WinHTTP.
namespace zavora {

// Whether `url` is an http:// address (any case), the only kind spoken here.
bool IsPlainHttpUrl(std::string_view url);

struct PlainHttpOutcome {
  TransferResult result;
  // Set when a redirect led to an https:// address: nothing of that answer
  // was read; the caller goes on there (through WinHTTP) with the redirects
  // and the time that are left.
  std::string https_url;
  long redirects = 0;
  long elapsed_ms = 0;
};

// `request` as Transfer does it: the headers, the user agent, redirects,
// the time-outs, the low-speed bound, max_bytes, on_header (every answer's
// lines, the status line first, an empty line after each block), on_data
// and should_stop (polled every 100 ms and with each piece of data). The
// failure kinds are those of the libcurl form. Neither the request nor the
// answer is chunked (HTTP/1.0); the body ends with the connection or its
// Content-Length.
PlainHttpOutcome PlainHttpTransfer(const TransferRequest &request);

}  // namespace zavora
