#pragma once

#include "common/Files.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The request and response that the local HTTP server hands to the routes.
// Plain data: the server (net/HttpServer) fills a request and sends a response.
namespace zavora {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A body made while it is sent (a relayed stream, an event stream), sent
// chunked with no length. The server calls it on the connection's thread
// with room for `max` bytes; it may block briefly (under a second) and
// answers the number of bytes written, 0 when nothing is ready yet (it is
// called again), kBodyEnd to finish the body or kBodyBroken to drop the
// connection. The server destroys it when the connection ends, whichever
// side ends it: a reader learns that its listener went away from its
// destructor.
using BodyReader = std::function<long(char *buf, std::size_t max)>;
inline constexpr long kBodyEnd = -1;
inline constexpr long kBodyBroken = -2;

// A request body kept in a temporary file instead of memory: a body over
// 1 MiB for a route that takes larger ones. The file is unlinked from the
// start, so nothing is left behind; it closes with the last holder. Written
// by the server while the body arrives, then only read: reads from any
// number of threads at once are safe.
class SpooledBody {
 public:
  // An empty body file in `folder`. Throws FileError.
  static std::unique_ptr<SpooledBody> Create(const std::filesystem::path &folder);
  // Throws FileError (a full disk).
  void Append(std::string_view bytes);

  std::uint64_t Size() const noexcept { return size_; }
  // Up to `max` bytes from `offset`; 0 at the end. Throws FileError.
  std::size_t ReadAt(std::uint64_t offset, char *buf, std::size_t max) const;
  // A reader of the whole body from its start, for one pass.
  std::function<std::size_t(char *buf, std::size_t max)> Reader() const;
  // The whole body in memory. Throws FileError.
  std::string ReadAll() const;

 private:
  explicit SpooledBody(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

struct HttpRequest;
struct HttpResponse;

// A request body taken piece by piece as it arrives, instead of being kept
// (in memory, or in a SpooledBody): for a route that turns a large body into
// something else on its way in, such as an upload decoded into its file.
// Made by the server's admission hook for one request. The server calls it on
// the connection's thread, one call at a time, and destroys it when the
// request ends, whichever way: whatever it made and did not commit in Finish
// must be dropped by its destructor (a body over its cap, a client gone).
class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;
  // The next piece, in order. False: the consumer needs no more (it knows
  // its answer already); the rest of the body is read and dropped. Whatever
  // it throws ends the request with SendFailure's 500.
  virtual bool Take(std::string_view piece) = 0;
  // The whole body has arrived (or Take said it needs no more): the answer.
  // `head` is the request without its body.
  virtual void Finish(const HttpRequest &head, HttpResponse &response) = 0;
};

struct HttpRequest {
  std::string method;  // as sent by the client (callers raise its case)
  std::string path;    // the target up to "?", not decoded; "" for "/"
  std::string query;   // the raw text after "?", not decoded
  HttpHeaders headers;
  std::string body;    // empty when the body is spooled
  std::shared_ptr<const SpooledBody> spooled_body;  // set instead of `body` for a large body
  std::string remote_address;  // the peer's IP address, for logs and limits

  // First header of that name (case-insensitive), or empty.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header is sent
  HttpHeaders headers;       // besides Content-Type and Content-Length
  std::string body;          // the body, unless a file is set
  // The gzip form of `body`, when the route keeps one ready (the state
  // document is kept compressed section by section). The server sends it
  // in place of `body` to a client that accepts gzip, and drops it for
  // any other. A route that asked AcceptsGzip itself may leave `body` empty.
  std::string gzip_body;
  // A body the route keeps and shares between answers (the state document),
  // sent without a copy in place of `body`; `kept_gzip_body` is its gzip
  // form, sent instead to a client that accepts gzip.
  std::shared_ptr<const std::string> kept_body;
  std::shared_ptr<const std::string> kept_gzip_body;
  // The uncompressed body: `kept_body`'s when there is one.
  const std::string &BodyText() const noexcept { return kept_body ? *kept_body : body; }

  // A body streamed from an open file: `length` bytes from `offset`. The
  // server sends it (with sendfile) and closes the descriptor afterwards.
  UniqueFd file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;

  // A body made while it is sent; wins over `body` and `file`.
  BodyReader reader;

  // Sets a header, replacing any header of that name.
  void SetHeader(std::string_view name, std::string_view value);
  std::string Header(std::string_view name) const;
  void SendFile(UniqueFd fd, std::uint64_t offset, std::uint64_t length);
  void SendStream(BodyReader body_reader);
};

// Whether an "Accept-Encoding" value (RFC 9110 section 12.5.3) accepts gzip:
// "gzip" or "x-gzip" listed with a weight above 0, or "*" with a weight above
// 0 and gzip not refused by name. An empty value accepts nothing but the
// identity (the answer the client got before compression existed).
bool AcceptsGzip(std::string_view accept_encoding) noexcept;

// Whether a "Prefer" value (RFC 7240) asks for "return=minimal".
bool PrefersMinimalReturn(std::string_view prefer) noexcept;

// Whether an "If-None-Match" value (RFC 9110 section 13.1.2) matches
// `etag`: "*", or any listed tag equal to it by the weak comparison.
bool IfNoneMatchMatches(std::string_view if_none_match, std::string_view etag) noexcept;

// The JSON reply every API route uses: status, "application/json;
// charset=utf-8", "Connection: close", "Cache-Control: no-cache".
void SendJson(HttpResponse &response, int status, std::string body);

// A boolean member that some failures carry between "ok" and "error"
// ({"ok":false,"rbacDenied":true,"error":...}).
struct ErrorFlag {
  std::string_view name;
  bool value;
};

// The failure envelope: {"ok":false, the flags in order, "error":message},
// then `trailing` (raw JSON members, such as "\"tracks\":[]") when given.
// The message is escaped; it must be a sentence the user can read.
std::string ErrorJson(std::string_view message, std::initializer_list<ErrorFlag> flags = {},
                      std::string_view trailing = {});
// SendJson of ErrorJson: the one way a route answers a failure.
void SendError(HttpResponse &response, int status, std::string_view message,
               std::initializer_list<ErrorFlag> flags = {});

// A failure of something an answer depends on that is away for now (a
// database restarting): SendFailure answers it 503 with "Retry-After" and
// `public_message`, and logs what() (which may name hosts or sockets).
class ServiceUnavailable : public std::runtime_error {
 public:
  ServiceUnavailable(const std::string &detail, std::string public_message, int retry_after = 5)
      : std::runtime_error(detail), public_message_(std::move(public_message)), retry_after_(retry_after) {}
  const std::string &PublicMessage() const noexcept { return public_message_; }
  int RetryAfter() const noexcept { return retry_after_; }

 private:
  std::string public_message_;
  int retry_after_;
};

// The one place an exception becomes an answer. For use inside a catch
// block: logs the method, the path (never the query, which may carry a
// token) and the exception's message, and replaces `response` by a JSON 500
// that carries the message of a std::exception, or kRequestFailedMessage
// for anything else.
void SendFailure(const HttpRequest &request, HttpResponse &response) noexcept;
inline constexpr std::string_view kRequestFailedMessage = "The request could not be completed.";

}  // namespace zavora
