#pragma once

#include "common/Hex.hpp"
#include "outside/HttpTransfer.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// One stream transfer as the relay makes it (accept_icy, redirects,
// Icy-MetaData) and its answers as "name", "value" pairs: status, ok,
// too_large, timed_out, stopped, failure, type, url, headers (hex, "|" after
// each line) and body (hex; its first `stop_after` bytes, where the
// receiver stops it; 0: never stopped). `low_speed_seconds` is the stall
// bound (at least a byte a second; 0: none), and after `stop_ms` (0: never)
// should_stop asks the transfer to stop. The Windows self-test prints them,
// the Linux test compares them with its own.
namespace zavora {

inline std::vector<std::pair<std::string, std::string>> StreamProbe(const std::string &url, long timeout_ms,
                                                                    std::size_t stop_after, std::uint64_t max_bytes,
                                                                    long low_speed_seconds = 0, long stop_ms = 0) {
  TransferRequest request;
  request.url = url;
  request.timeout_ms = timeout_ms;
  request.max_bytes = max_bytes;
  request.accept_icy = true;
  request.follow_redirects = true;
  request.max_redirects = 3;
  request.headers = {"Icy-MetaData: 1"};
  request.low_speed_seconds = low_speed_seconds;
  const auto start = std::chrono::steady_clock::now();
  if (stop_ms > 0)
    request.should_stop = [start, stop_ms] {
      return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(stop_ms);
    };
  std::string headers, body;
  request.on_header = [&](std::string_view line) { headers += std::string(line) + "|"; };
  request.on_data = [&](std::string_view data) {
    body += data;
    return stop_after == 0 || body.size() < stop_after;
  };
  TransferResult result = Transfer(request);
  if (stop_after && body.size() > stop_after) body.resize(stop_after);
  auto yes = [](bool value) { return std::string(value ? "yes" : "no"); };
  return {{"status", std::to_string(result.status)}, {"ok", yes(result.ok)},
          {"too_large", yes(result.too_large)},      {"timed_out", yes(result.timed_out)},
          {"stopped", yes(result.stopped)},          {"failure", std::to_string(int(result.failure))},
          {"type", result.content_type},             {"url", result.effective_url},
          {"headers", HexEncode(headers)},           {"body", HexEncode(body)}};
}

}  // namespace zavora
