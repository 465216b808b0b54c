/*
 * Translates a WebRequest into a TransferRequest for Transfer, then turns the TransferResult into
 * a WebReply. Header lines holding CR or LF are dropped, and a body is sent only for methods other
 * than GET and HEAD.
 */
#include "outside/WebRequest.hpp"

#include "common/Text.hpp"
#include "outside/HttpTransfer.hpp"

namespace zavora {

namespace {

bool IsSafeHeaderLine(const std::string &line) {
  return line.find('\r') == std::string::npos && line.find('\n') == std::string::npos;
}

}  // namespace

WebReply SendWebRequest(WebRequest request) {
  TransferRequest transfer;
  // Example: " post " becomes "POST"; a method of only blanks falls back to GET.
  transfer.method = UpperAscii(Trim(request.method));
  if (transfer.method.empty()) transfer.method = "GET";
  transfer.url = request.url;
  transfer.user_agent = request.user_agent;
  transfer.timeout_ms = long(request.time_limit.count());
  transfer.follow_redirects = request.follow_redirects;
  transfer.max_redirects = kWebRequestMaxRedirects;
  transfer.should_stop = std::move(request.should_stop);
  transfer.ca_file = std::move(request.ca_file);

  if (!request.accept.empty() && IsSafeHeaderLine(request.accept))
    transfer.headers.push_back("Accept: " + request.accept);
  for (const std::string &line : request.extra_headers) {
    // Blank lines and lines holding CR or LF are skipped one by one; the other lines are kept in
    // order.
    if (Trim(line).empty() || !IsSafeHeaderLine(line)) continue;
    transfer.headers.push_back(line);
  }
  const bool sends_body = transfer.method != "GET" && transfer.method != "HEAD";
  if (sends_body && !request.body.empty()) {
    transfer.body = std::move(request.body);
    if (!request.content_type.empty() && IsSafeHeaderLine(request.content_type))
      transfer.headers.push_back("Content-Type: " + request.content_type);
  } else if (sends_body) {
    // libcurl would label an empty body as a form; nothing is sent, so no type.
    transfer.headers.push_back("Content-Type:");
  }

  TransferResult result = Transfer(transfer);
  WebReply reply;
  // Copied before the ok check, so even a failed reply can say that the time limit ended it.
  reply.timed_out = result.timed_out;
  if (!result.ok) return reply;
  // The body is trimmed before the emptiness test. A whitespace-only body with status 0 is
  // therefore a failure. Any status of 1 or more is a success even with an empty body: a 404 with
  // no body gives success with status 404.
  std::string body = Trim(result.body);
  if (body.empty() && result.status < 1) return reply;
  reply.success = true;
  reply.body = std::move(body);
  reply.status = result.status;
  return reply;
}

}  // namespace zavora
