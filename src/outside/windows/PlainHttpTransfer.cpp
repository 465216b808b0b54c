// HTTP/1.0 over Windows Sockets for the stream transfers (see the header).
// Non-blocking sockets waited on with select in slices of 100 ms, so that a
// stop request, the whole-transfer bound and the low-speed bound are seen
// while a station is silent.
#include "outside/windows/PlainHttpTransfer.hpp"

#include "common/Log.hpp"
#include "common/Text.hpp"
#include "outside/windows/Sockets.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zavora {

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes the status line and headers may take; a longer head is answered as invalid.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// How long each select waits before the bounds are checked again.
constexpr auto kSlice = std::chrono::milliseconds(100);

// Owns one socket. Reset closes the socket held before it takes the next, which Connect relies on
// as it tries one address after another.
class Socket {
 public:
  Socket() = default;
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  ~Socket() { Reset(); }
  void Reset(SOCKET socket = INVALID_SOCKET) {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = socket;
  }
  SOCKET Get() const { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

struct Address {
  std::string host;         // as getaddrinfo takes it (no brackets)
  std::string port = "80";
  std::string host_header;  // host[:port] as the URL names it
  std::string target;       // path and query
};

// Printable ASCII without the space, that is bytes 0x21 to 0x7E.
bool IsUrlByte(unsigned char c) { return c > 0x20 && c < 0x7F; }

// The request target with every byte that may not stand on a request line
// (blanks, controls, line ends, non-ASCII) percent-encoded.
std::string EncodeTarget(std::string_view text) {
  // For example, a space becomes "%20" and byte 0xC3 becomes "%C3". A '%' already present is kept,
  // so a target that is already encoded is not encoded twice.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (IsUrlByte(c)) {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::optional<Address> ParseAddress(std::string_view url) {
  if (!IsPlainHttpUrl(url)) return std::nullopt;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find('#'));
  std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  Address address;
  std::string_view port;
  if (StartsWith(authority, "[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (address.host.empty()) return std::nullopt;
  for (char c : address.host)
    if (!IsUrlByte(static_cast<unsigned char>(c))) return std::nullopt;
  if (!port.empty()) {
    std::optional<std::int64_t> number = ParseInt(port);
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    address.port = std::to_string(*number);
  }
  // The Host header keeps the authority as written, brackets and port included, without the user
  // part.
  address.host_header = std::string(authority);
  address.target = EncodeTarget(target.empty() ? std::string_view("/") : target);
  // A target that is only a query, such as "?a=1", becomes "/?a=1".
  if (address.target[0] == '?') address.target.insert(0, "/");
  return address;
}

// A redirect's Location against the address it came from.
std::string Resolve(const std::string &base, std::string_view location) {
  if (IsPlainHttpUrl(location) || StartsWithIgnoreCase(location, "https://")) return std::string(location);
  // base is an address ParseAddress accepted, so "://" is found.
  const std::size_t scheme_end = base.find("://") + 3;
  if (StartsWith(location, "//")) return base.substr(0, scheme_end - 2) + std::string(location);
  const std::size_t path_start = std::min(base.find_first_of("/?#", scheme_end), base.size());
  const std::string origin = base.substr(0, path_start);
  if (StartsWith(location, "/")) return origin + std::string(location);
  std::string path = base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (location.empty() || location[0] == '?') return origin + (path.empty() ? "/" : path) + std::string(location);
  const std::size_t slash = path.rfind('/');
  return origin + (slash == std::string::npos ? "/" : path.substr(0, slash + 1)) + std::string(location);
}

// The state of one transfer: its bounds, and the reason it ended early.
class Exchange {
 public:
  // Holds the request by reference, so the request must outlive the Exchange. The clock starts
  // here and bounds the whole transfer, redirects included.
  explicit Exchange(const TransferRequest &request) : request_(request), start_(Clock::now()) {
    window_start_ = start_;
  }

  // False once the transfer is to end: a stop request, the whole bound, the
  // low-speed bound (which counts from the connection on).
  bool Going() {
    // Once the transfer has ended it stays ended, and should_stop is not asked again.
    if (stopped || timed_out) return false;
    bool stop = false;
    if (request_.should_stop) {
      try {
        stop = request_.should_stop();
      } catch (...) {
        LogCurrentException(LogLevel::kWarning, "web", "Asking whether a transfer should stop; it stops");
        stop = true;
      }
    }
    const auto now = Clock::now();
    if (stop) {
      stopped = true;
    } else if (request_.timeout_ms > 0 && now - start_ >= std::chrono::milliseconds(request_.timeout_ms)) {
      timed_out = true;
    } else if (request_.low_speed_seconds > 0 &&
               now - window_start_ >= std::chrono::seconds(request_.low_speed_seconds)) {
      // For example, with low_speed_bytes 1000 and low_speed_seconds 10, fewer than 10000 bytes in
      // a window time the transfer out. The window restarts at every check that reaches its full
      // length.
      if (received_ - window_bytes_ <
          std::uint64_t(request_.low_speed_bytes) * std::uint64_t(request_.low_speed_seconds))
        timed_out = true;
      window_start_ = now;
      window_bytes_ = received_;
    }
    return !stopped && !timed_out;
  }

  void Received(std::size_t n) { received_ += n; }
  // Restarts the low-speed window at each connection, so connecting and the redirects before it do
  // not count against that bound.
  void ConnectionStarts() {
    window_start_ = Clock::now();
    window_bytes_ = received_;
  }
  long ElapsedMs() const {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  // Past the connect bound (the request's, else WinHTTP's 300 s).
  bool ConnectTooLong(Clock::time_point connect_start) const {
    // connect_start is taken once per host, so this bounds the walk over all of the host's
    // addresses together, not each address alone.
    const long limit = request_.connect_timeout_ms > 0 ? request_.connect_timeout_ms : 300000;
    return Clock::now() - connect_start >= std::chrono::milliseconds(limit);
  }

  // Public because Connect sets timed_out itself when the connect bound passes.
  bool stopped = false;
  bool timed_out = false;

 private:
  const TransferRequest &request_;
  const Clock::time_point start_;
  Clock::time_point window_start_;
  std::uint64_t received_ = 0, window_bytes_ = 0;
};

enum class Wait { kReady, kSlice, kError };

// One select of at most kSlice. On Windows the first argument is ignored, and a failed
// non-blocking connect shows in the exception set, which failed watches. Returns kSlice when
// nothing happened in time.
Wait WaitFor(SOCKET socket, bool write) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  // kSlice in microseconds, that is {0, 100000}.
  timeval slice{0, long(std::chrono::duration_cast<std::chrono::microseconds>(kSlice).count())};
  int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &slice);
  if (n < 0) return Wait::kError;
  if (n == 0) return Wait::kSlice;
  if (FD_ISSET(socket, &failed)) return Wait::kError;
  return Wait::kReady;
}

// A transfer's failure. kNone with an empty text means the exchange was told to end, and the
// caller turns that into stopped or timed out through ended.
struct Failed {
  TransferFailure failure;
  std::string error;
};

// Connects to one of the host's addresses; a Failed on none.
std::optional<Failed> Connect(const Address &address, Exchange &exchange, Socket &socket) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *found = nullptr;
  if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0 || !found)
    return Failed{TransferFailure::kNameLookup, "Could not resolve host name"};
  const auto connect_start = Clock::now();
  // failed stays set until one address connects; each address that fails passes on to the next.
  std::optional<Failed> failed = Failed{TransferFailure::kRefused, "Could not connect to server"};
  for (addrinfo *entry = found; entry && failed; entry = entry->ai_next) {
    // Reset closes the previous address's socket before it holds this one.
    socket.Reset(::WSASocketW(entry->ai_family, entry->ai_socktype, entry->ai_protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (socket.Get() == INVALID_SOCKET) continue;
    u_long non_blocking = 1;
    ::ioctlsocket(socket.Get(), FIONBIO, &non_blocking);
    if (::connect(socket.Get(), entry->ai_addr, int(entry->ai_addrlen)) == 0) {
      failed.reset();
      break;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) continue;
    for (;;) {
      Wait wait = WaitFor(socket.Get(), true);
      if (wait == Wait::kReady) {
        // Writable means the connect finished, and SO_ERROR tells whether it succeeded. A failure
        // leaves failed set, and the next address is tried.
        int error = 0, size = sizeof error;
        ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size);
        if (error == 0) failed.reset();
        break;
      }
      if (wait == Wait::kError) break;
      // A stop request or the whole-transfer bound ends the walk at once, without trying further
      // addresses.
      if (!exchange.Going()) {
        ::freeaddrinfo(found);
        return Failed{TransferFailure::kNone, ""};
      }
      if (exchange.ConnectTooLong(connect_start)) {
        exchange.timed_out = true;
        ::freeaddrinfo(found);
        return Failed{TransferFailure::kTimedOut, "Timeout was reached"};
      }
    }
  }
  ::freeaddrinfo(found);
  return failed;
}

// Sends at most 64 KB per call and waits for the socket to become writable when its buffer is
// full. Returns nullopt once everything has gone out.
std::optional<Failed> SendAll(SOCKET socket, std::string_view bytes, Exchange &exchange) {
  while (!bytes.empty()) {
    int n = ::send(socket, bytes.data(), int(std::min<std::size_t>(bytes.size(), 1 << 16)), 0);
    if (n > 0) {
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Failed{TransferFailure::kReset, "Failed sending data to the peer"};
    Wait wait = WaitFor(socket, true);
    if (wait == Wait::kError) return Failed{TransferFailure::kReset, "Failed sending data to the peer"};
    // The bounds are checked only when a whole slice passed with the socket still full.
    if (wait == Wait::kSlice && !exchange.Going()) return Failed{TransferFailure::kNone, ""};
  }
  return std::nullopt;
}

enum class Read { kData, kEnd, kReset, kEnded };

// Some bytes into `buffer`: kEnd when the peer closed, kEnded when the
// exchange is to end (stop, time-out).
Read ReadSome(SOCKET socket, std::string &buffer, Exchange &exchange) {
  // Returns after the first data received, at most 16 KB per call. The bounds are checked only in
  // slices with no data, so callers call Going themselves between pieces.
  char chunk[16384];
  for (;;) {
    int n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, std::size_t(n));
      exchange.Received(std::size_t(n));
      return Read::kData;
    }
    if (n == 0) return Read::kEnd;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Read::kReset;
    Wait wait = WaitFor(socket, false);
    if (wait == Wait::kError) return Read::kReset;
    if (wait == Wait::kSlice && !exchange.Going()) return Read::kEnded;
  }
}

// The status of a status line: "HTTP/1.1 200 OK", "ICY 200 OK".
std::optional<long> StatusOf(std::string_view line) {
  // Only the three digits after the first space count: "HTTP/1.0 302 Found" gives 302, while "ICY
  // 20" and "HTTP/1.1 OK" give none.
  if (!StartsWith(line, "HTTP/") && !StartsWith(line, "ICY ")) return std::nullopt;
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view code = TrimView(line.substr(space + 1)).substr(0, 3);
  std::optional<std::int64_t> number = ParseInt(code);
  if (!number || code.size() != 3 || *number < 100) return std::nullopt;
  return long(*number);
}

}  // namespace

bool IsPlainHttpUrl(std::string_view url) { return StartsWithIgnoreCase(url, "http://"); }

PlainHttpOutcome PlainHttpTransfer(const TransferRequest &request) {
  StartSockets();
  PlainHttpOutcome outcome;
  TransferResult &result = outcome.result;
  Exchange exchange(request);
  std::string url = request.url;
  // An empty method is sent as GET.
  std::string method = request.method.empty() ? "GET" : request.method;
  bool with_body = method != "GET" && method != "HEAD";
  // Sets the failure kind and its text; result.ok stays false.
  auto fail = [&](TransferFailure failure, std::string error) {
    result.failure = failure;
    result.error = std::move(error);
  };
  // How a transfer that was told to end ends.
  auto ended = [&] {
    // A stop and a time-out are the only two ways the exchange is told to end.
    if (exchange.timed_out) {
      result.timed_out = true;
      fail(TransferFailure::kTimedOut, "Timeout was reached");
    } else {
      result.stopped = true;
      fail(TransferFailure::kNone, "Transfer stopped");
    }
  };
  // Every return goes through here. It records the last address reached and the time spent, which
  // Transfer subtracts from the bound it gives WinHTTP.
  auto finish = [&] {
    result.effective_url = url;
    outcome.elapsed_ms = exchange.ElapsedMs();
    return outcome;
  };

  for (;;) {
    std::optional<Address> address = ParseAddress(url);
    if (!address) {
      fail(TransferFailure::kOther, "Unsupported protocol or malformed address");
      return finish();
    }
    Socket socket;
    if (std::optional<Failed> failed = Connect(*address, exchange, socket)) {
      // A kNone failure means the exchange ended during the connect.
      if (failed->failure == TransferFailure::kNone) ended();
      else fail(failed->failure, failed->error);
      // Connect's own connect-bound path sets only exchange.timed_out and returns kTimedOut, so
      // the result's flag is set here.
      if (exchange.timed_out) result.timed_out = true;
      return finish();
    }
    exchange.ConnectionStarts();
    // An HTTP/1.0 request with Connection: close, so the server ends the body by closing and no
    // chunked coding has to be read.
    std::string head = method + " " + address->target + " HTTP/1.0\r\nHost: " + address->host_header + "\r\n";
    if (!request.user_agent.empty()) head += "User-Agent: " + request.user_agent + "\r\n";
    for (const std::string &header : request.headers)
      if (header.find_first_of("\r\n") == std::string::npos) head += header + "\r\n";
    if (with_body) head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (with_body) head += request.body;
    if (std::optional<Failed> failed = SendAll(socket.Get(), head, exchange)) {
      if (failed->failure == TransferFailure::kNone) ended();
      else fail(failed->failure, failed->error);
      return finish();
    }

    // The status line and the headers.
    std::string buffer;
    std::size_t head_end = std::string::npos, body_at = 0;
    while (head_end == std::string::npos) {
      Read read = ReadSome(socket.Get(), buffer, exchange);
      if (read == Read::kEnded) {
        ended();
        return finish();
      }
      if (read != Read::kData) {
        if (buffer.empty()) fail(TransferFailure::kReset, "Server returned nothing (no headers, no data)");
        else fail(TransferFailure::kReset, "Connection closed before the answer's headers ended");
        return finish();
      }
      // The head ends at the first blank line, "\r\n\r\n" or a bare "\n\n", whichever comes first,
      // and body_at is where the body starts. For example, "ICY 200 OK\r\n\r\nxyz" gives head_end
      // 10 and body_at 14.
      std::size_t crlf = buffer.find("\r\n\r\n"), lf = buffer.find("\n\n");
      if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        head_end = crlf;
        body_at = crlf + 4;
      } else if (lf != std::string::npos) {
        head_end = lf;
        body_at = lf + 2;
      }
      // Past kMaxHeadBytes with no blank line, lines stays empty and the answer is taken as
      // invalid.
      if (head_end == std::string::npos && buffer.size() > kMaxHeadBytes) break;
    }
    std::vector<std::string> lines;
    if (head_end != std::string::npos)
      for (std::string &line : Split(std::string_view(buffer).substr(0, head_end), '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
      }
    std::optional<long> status = lines.empty() ? std::nullopt : StatusOf(lines[0]);
    if (!status) {
      fail(TransferFailure::kReset, "Invalid answer from the server");
      return finish();
    }
    result.status = *status;
    // Cleared for each hop, so a redirect's type does not carry over.
    result.content_type.clear();
    std::string location;
    std::optional<std::uint64_t> length;
    // Header names are compared in lower case, and a later header of the same name replaces an
    // earlier one. A negative or unparsable Content-Length is ignored.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string &line = lines[i];
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = LowerAscii(TrimView(std::string_view(line).substr(0, colon)));
      const std::string value = Trim(std::string_view(line).substr(colon + 1));
      if (name == "content-type") result.content_type = value;
      else if (name == "location") location = value;
      else if (name == "content-length")
        if (std::optional<std::int64_t> n = ParseInt(value); n && *n >= 0) length = std::uint64_t(*n);
    }
    if (request.on_header) {
      try {
        // Every hop's headers go to on_header, redirects included, each set ended by an empty
        // line.
        for (const std::string &line : lines) request.on_header(line);
        request.on_header("");
      } catch (...) {
        LogCurrentException(LogLevel::kWarning, "web", "Taking a transfer's header; the transfer stops");
        fail(TransferFailure::kNone, "Failed writing received data");
        return finish();
      }
    }

    const bool redirect = *status == 301 || *status == 302 || *status == 303 || *status == 307 || *status == 308;
    if (request.follow_redirects && redirect && !location.empty()) {
      // For example, max_redirects 2 allows two redirects and fails on the third.
      if (++outcome.redirects > request.max_redirects) {
        fail(TransferFailure::kOther, "Too many redirects");
        return finish();
      }
      url = Resolve(url, location);
      // A 303 always turns into a GET with no body, while 301 and 302 do so only from POST; 307
      // and 308 keep the method and the body.
      if (*status == 303 || ((*status == 301 || *status == 302) && method == "POST")) {
        method = "GET";
        with_body = false;
      }
      if (!IsPlainHttpUrl(url)) {
        if (StartsWithIgnoreCase(url, "https://")) {
          // Not a failure: result.ok stays false, and Transfer goes on through WinHTTP with this
          // address.
          outcome.https_url = url;
        } else {
          fail(TransferFailure::kOther, "Unsupported protocol or malformed address");
        }
        return finish();
      }
      continue;
    }

    if (request.max_bytes && length && *length > request.max_bytes) {
      result.too_large = true;
      fail(TransferFailure::kNone, "Maximum file size exceeded");
      return finish();
    }
    // A HEAD answer, or a Content-Length of 0, has no body to read.
    if (method == "HEAD" || (length && *length == 0)) {
      result.ok = true;
      return finish();
    }
    // The body: what came with the headers, then the rest.
    std::string piece = buffer.substr(body_at);
    for (;;) {
      if (!piece.empty()) {
        // Bytes past Content-Length are dropped, so the body stops at the announced length.
        if (length && result.bytes + piece.size() > *length) piece.resize(std::size_t(*length - result.bytes));
        // A piece that would pass max_bytes is refused whole, so result.bytes never exceeds the
        // bound.
        if (request.max_bytes && result.bytes + piece.size() > request.max_bytes) {
          result.too_large = true;
          fail(TransferFailure::kNone, "Maximum file size exceeded");
          return finish();
        }
        result.bytes += piece.size();
        if (request.on_data) {
          bool go_on = false;
          try {
            go_on = request.on_data(piece);
          } catch (...) {
            LogCurrentException(LogLevel::kWarning, "web", "Taking a transfer's data; the transfer stops");
          }
          if (!go_on) {
            result.stopped = true;
            fail(TransferFailure::kNone, "Transfer stopped");
            return finish();
          }
        } else {
          result.body += piece;
        }
        piece.clear();
        if (length && result.bytes == *length) {
          result.ok = true;
          return finish();
        }
        // Checked after each piece, since ReadSome checks the bounds only while the socket is
        // quiet.
        if (!exchange.Going()) {
          ended();
          return finish();
        }
      }
      // piece is empty here, so it receives only the new bytes.
      Read read = ReadSome(socket.Get(), piece, exchange);
      if (read == Read::kData) continue;
      if (read == Read::kEnded) {
        ended();
      } else if (read == Read::kReset) {
        fail(TransferFailure::kReset, "Connection reset");
      } else if (length) {
        // A connection that closes before the announced length has arrived is a failure.
        fail(TransferFailure::kReset, "Transfer closed with outstanding read data remaining");
      } else {
        result.ok = true;  // HTTP/1.0: the end of the connection is the end of the body
      }
      return finish();
    }
  }
}

}  // namespace zavora
