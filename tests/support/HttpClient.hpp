#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP client for tests (libcurl underneath), and a raw one for
// requests no well-behaved client would send.
namespace zavora::test {

struct HttpResult {
  long status = 0;  // 0: no answer (connection failed)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // First header of that name (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpResult Http(const std::string &method, const std::string &url, const std::string &body = {},
                const Headers &headers = {}, long timeout_seconds = 60);
inline HttpResult Get(const std::string &url, const Headers &headers = {}) {
  return Http("GET", url, {}, headers);
}
inline HttpResult Post(const std::string &url, const std::string &body, const Headers &headers = {}) {
  return Http("POST", url, body, headers);
}

// Sends `bytes` as they are to 127.0.0.1:port and returns everything the
// server answers until it closes (or `timeout_ms` passes).
std::string RawRequest(int port, const std::string &bytes, int timeout_ms = 5000);

// A port that was free a moment ago (the kernel's pick).
int FreePort();

}  // namespace zavora::test
