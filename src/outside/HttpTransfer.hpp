#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Web transfers in process over libcurl: one call per transfer, blocking the
// calling thread. Only http and https are spoken (also across redirects), and
// TLS certificates are verified.
namespace zavora {

struct TransferRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;                  // sent for any method but GET and HEAD
  std::string user_agent;            // empty: no User-Agent header
  long timeout_ms = 0;               // bound on the whole transfer; 0: none
  long connect_timeout_ms = 0;       // 0: libcurl's default
  bool follow_redirects = false;
  long max_redirects = 5;
  // Largest body accepted; a longer one (announced or not) stops the
  // transfer with too_large set. 0: no bound.
  std::uint64_t max_bytes = 0;
  // Receives the body as it arrives instead of TransferResult::body; returning
  // false stops the transfer (stopped set), keeping what was handed over.
  std::function<bool(std::string_view)> on_data;
  // Polled about every 100 ms and with each piece of data; true stops the
  // transfer at once (stopped set).
  std::function<bool()> should_stop;
  // Receives every header line of every answer, redirects included, status
  // lines too, without the line end; an empty line ends each header block.
  std::function<void(std::string_view)> on_header;
  // Old stream servers answer "ICY 200 OK" in place of an HTTP status line;
  // true takes it as HTTP 200.
  bool accept_icy = false;
  // A transfer that receives fewer than `low_speed_bytes` a second for
  // `low_speed_seconds` ends with timed_out set (a stalled stream). 0: off.
  long low_speed_seconds = 0;
  long low_speed_bytes = 1;
  // A PEM file of certificates trusted for https beside the system's own
  // (libcurl's CA file; its CA folder stays the system's). Empty: the
  // system's alone. Verification is never switched off.
  std::string ca_file;
};

// Why a transfer got no answer, in the words a caller decides on: whether
// trying again may help (a time-out, a cut connection) or not (a name that
// does not resolve, a refused connection, a certificate).
enum class TransferFailure {
  kNone,         // it ran to its end, or stopped for a reason of its own (too large, stopped)
  kNameLookup,   // the host's name could not be resolved
  kRefused,      // the host refused the connection or could not be reached
  kTimedOut,     // no answer, or too little, within the time allowed
  kReset,        // the connection was cut or ended without an answer
  kSecurity,     // TLS could not be set up or the certificate was refused
  kOther,
};

struct TransferResult {
  bool ok = false;          // the transfer ran to its end without a transport error
  long status = 0;          // final HTTP status after redirects; 0 when none arrived
  bool timed_out = false;
  bool too_large = false;
  bool stopped = false;
  TransferFailure failure = TransferFailure::kNone;
  std::string error;        // libcurl's message when not ok
  std::string body;         // the body, unless on_data took it
  std::uint64_t bytes = 0;  // body bytes received
  std::string content_type;
  std::string effective_url;
};

TransferResult Transfer(const TransferRequest &request);

// Whether any of `hosts` (names, without scheme or port) resolves to an
// address: false says this computer looks up no names, that is, it is most
// likely offline. Blocks for as long as the resolver takes.
bool AnyNameResolves(const std::vector<std::string> &hosts);

}  // namespace zavora
