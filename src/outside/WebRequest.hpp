#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The suite's web request: one HTTP exchange in process over libcurl, with
// the answer reduced to what suite features act on (exchange happened, body,
// final status). Callers judge the status code themselves.
namespace zavora {

// Bound on one whole exchange, redirects included.
inline constexpr std::chrono::milliseconds kWebRequestTimeLimit{16000};
// Redirects followed, as many as the command-line transfer tool follows.
inline constexpr long kWebRequestMaxRedirects = 50;

struct WebRequest {
  std::string method = "GET";  // raised to upper case before sending
  std::string url;             // http or https only
  // Sent when the method is not GET (nor HEAD) and the body is not empty;
  // its size is not bounded (Base64 archives go through here).
  std::string body;
  std::string content_type;  // "Content-Type" of a sent body; empty: none
  std::string accept;        // "Accept"; empty: none
  // "Name: value" lines sent as given; blank lines are skipped, and so is a
  // line holding a carriage return or line feed (it would smuggle in headers).
  std::vector<std::string> extra_headers;
  std::string user_agent;
  std::chrono::milliseconds time_limit = kWebRequestTimeLimit;
  // False for calls that carry credentials: a redirect is then answered as
  // it stands (its 3xx status), so a key header never reaches another host.
  bool follow_redirects = true;
  // Polled while the exchange runs; true abandons it (a failure).
  std::function<bool()> should_stop;
  // Certificates trusted beside the system's (see TransferRequest::ca_file).
  std::string ca_file;
};

struct WebReply {
  // The exchange took place: no transport error, and a status or a body
  // arrived. HTTP error statuses are successes here.
  bool success = false;
  std::string body;  // blanks around it removed; empty on failure
  long status = 0;   // final status after redirects; 0 on failure
  // The time limit ended the exchange: the request may have reached the
  // server and been acted on.
  bool timed_out = false;
};

// Blocks the calling thread for at most the time limit (the request is taken
// by value so that a large body can be moved in, not copied). Never throws for
// network trouble: that is a failed reply.
WebReply SendWebRequest(WebRequest request);

}  // namespace zavora
