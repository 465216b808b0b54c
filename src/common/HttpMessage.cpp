/*
 * Carries the data a route hands back, plus helpers that read request headers and shape replies.
 * SpooledBody keeps a large request body in an unnamed file, appended once while it arrives and
 * then read by position from any reader. AcceptsGzip, PrefersMinimalReturn and IfNoneMatchMatches
 * split a header value with ListElements and never throw. SendJson, SendError and SendFailure
 * overwrite a response so that only the JSON body is sent.
 */
#include "common/HttpMessage.hpp"

#include "common/Log.hpp"
#include "common/Text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace zavora {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

std::unique_ptr<SpooledBody> SpooledBody::Create(const std::filesystem::path &folder) {
  // O_TMPFILE makes a file with no name in folder, so nothing is left behind if the process dies.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / "zavora-body-XXXXXX").string();
    // mkostemp rewrites the XXXXXX in place, hence the mutable buffer; unlinking at once leaves
    // only the descriptor holding the file.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw FileError("Could not create a file for a request body: " + ErrnoText());
  return std::unique_ptr<SpooledBody>(new SpooledBody(UniqueFd(fd)));
}

void SpooledBody::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    // pwrite at size_ never moves the shared file offset, which keeps concurrent pread calls in
    // ReadAt independent of it; a return of 0 is an error so the loop cannot spin.
    ssize_t n = ::pwrite(fd_.Get(), bytes.data(), bytes.size(), off_t(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError("Could not store a request body: " + ErrnoText());
    size_ += std::uint64_t(n);
    bytes.remove_prefix(std::size_t(n));
  }
}

std::size_t SpooledBody::ReadAt(std::uint64_t offset, char *buf, std::size_t max) const {
  if (offset >= size_) return 0;
  // Clamps to what is left: size 10, offset 8, max 100 reads 2 bytes.
  max = std::size_t(std::min<std::uint64_t>(max, size_ - offset));
  for (;;) {
    ssize_t n = ::pread(fd_.Get(), buf, max, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("Could not read a request body: " + ErrnoText());
    return std::size_t(n);
  }
}

std::function<std::size_t(char *, std::size_t)> SpooledBody::Reader() const {
  // Each reader keeps its own offset; it captures this, so the SpooledBody must outlive it.
  return [this, offset = std::uint64_t(0)](char *buf, std::size_t max) mutable {
    std::size_t n = ReadAt(offset, buf, max);
    offset += n;
    return n;
  };
}

std::string SpooledBody::ReadAll() const {
  std::string bytes(std::size_t(size_), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = ReadAt(done, bytes.data() + done, bytes.size() - done);
    // A 0 before size_ bytes means the file is shorter than recorded.
    if (n == 0) throw FileError("A request body ended early.");
    done += n;
  }
  return bytes;
}

std::string HttpRequest::Header(std::string_view name) const {
  // The first match wins; an absent header and an empty value both give "".
  for (const auto &[key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

void HttpResponse::SetHeader(std::string_view name, std::string_view value) {
  for (auto &[key, existing] : headers) {
    if (EqualsIgnoreCase(key, name)) {
      existing = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto &[key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

void HttpResponse::SendFile(UniqueFd fd, std::uint64_t offset, std::uint64_t length) {
  file = std::move(fd);
  file_offset = offset;
  file_length = length;
  body.clear();
}

namespace {

// The elements of a comma-separated header list, blanks around them removed,
// empty elements dropped (RFC 9110 section 5.6.1).
std::vector<std::string_view> ListElements(std::string_view value) {
  std::vector<std::string_view> elements;
  size_t at = 0;
  // "<=" lets the part after the last comma be read: "gzip, ,br" gives "gzip" and "br", and an
  // empty value gives nothing.
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view element = TrimView(value.substr(at, comma - at));
    if (!element.empty()) elements.push_back(element);
    at = comma + 1;
  }
  return elements;
}

// The weight of one Accept-Encoding element: its "q" parameter, 1 without
// one, 0 for a weight that does not read as one.
double Weight(std::string_view parameters) {
  size_t at = 0;
  while (at < parameters.size()) {
    size_t semicolon = parameters.find(';', at);
    if (semicolon == std::string_view::npos) semicolon = parameters.size();
    std::string_view parameter = TrimView(parameters.substr(at, semicolon - at));
    at = semicolon + 1;
    size_t equals = parameter.find('=');
    // Parameters other than q are skipped; the first q decides.
    if (equals == std::string_view::npos || !EqualsIgnoreCase(TrimView(parameter.substr(0, equals)), "q")) continue;
    std::string_view number = TrimView(parameter.substr(equals + 1));
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    if (number.empty() || (number[0] != '0' && number[0] != '1')) return 0;
    double weight = number[0] - '0';
    if (number.size() > 1) {
      // At most three decimals: "0.5" gives 0 + 5 * 0.1 = 0.5, "1.5" reads but exceeds 1 and
      // becomes 0, "0.1234" is refused.
      if (number[1] != '.' || number.size() > 5) return 0;
      double scale = 0.1;
      for (char c : number.substr(2)) {
        if (c < '0' || c > '9') return 0;
        weight += (c - '0') * scale;
        scale /= 10;
      }
    }
    return weight > 1 ? 0 : weight;
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view accept_encoding) noexcept {
  try {
    std::optional<double> gzip, any;
    for (std::string_view element : ListElements(accept_encoding)) {
      size_t semicolon = element.find(';');
      std::string_view coding = TrimView(element.substr(0, semicolon));
      double weight = semicolon == std::string_view::npos ? 1 : Weight(element.substr(semicolon + 1));
      // gzip keeps the highest weight of its listings, while a later "*" replaces an earlier one.
      if (EqualsIgnoreCase(coding, "gzip") || EqualsIgnoreCase(coding, "x-gzip")) gzip = std::max(gzip.value_or(0), weight);
      else if (coding == "*") any = weight;
    }
    // A named gzip overrides "*": "gzip;q=0, *" refuses gzip.
    if (gzip) return *gzip > 0;
    return any && *any > 0;
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "http", "Reading an Accept-Encoding header");
    return false;
  }
}

bool PrefersMinimalReturn(std::string_view prefer) noexcept {
  try {
    for (std::string_view element : ListElements(prefer)) {
      // preference = token [ BWS "=" BWS word ] *( OWS ";" [ OWS parameter ] )
      std::string_view preference = TrimView(element.substr(0, element.find(';')));
      size_t equals = preference.find('=');
      if (equals == std::string_view::npos) continue;
      if (!EqualsIgnoreCase(TrimView(preference.substr(0, equals)), "return")) continue;
      std::string_view word = TrimView(preference.substr(equals + 1));
      // A quoted word loses its quotes, so return="minimal" counts too.
      if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      // The first "return" preference is the one that counts (RFC 7240 section 2).
      return EqualsIgnoreCase(word, "minimal");
    }
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "http", "Reading a Prefer header");
  }
  return false;
}

bool IfNoneMatchMatches(std::string_view if_none_match, std::string_view etag) noexcept {
  auto opaque = [](std::string_view tag) {
    tag = TrimView(tag);
    if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
    return tag;
  };
  try {
    std::string_view wanted = opaque(etag);
    // An empty tag matches nothing, even "*".
    if (wanted.empty()) return false;
    for (std::string_view element : ListElements(if_none_match)) {
      // opaque drops blanks and the W/ prefix on both sides, so "W/\"x\"" matches "\"x\"".
      if (element == "*" || opaque(element) == wanted) return true;
    }
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "http", "Reading an If-None-Match header");
  }
  return false;
}

void HttpResponse::SendStream(BodyReader body_reader) {
  reader = std::move(body_reader);
  // Clearing file and body leaves the reader as the only body source.
  file.Reset();
  body.clear();
}

void SendJson(HttpResponse &response, int status, std::string body) {
  response.status = status;
  response.content_type = "application/json; charset=utf-8";
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", "no-cache");
  response.body = std::move(body);
  // A gzip form left from earlier would be sent in place of the new body to gzip clients; file and
  // reader are cleared because they win over body.
  response.gzip_body.clear();
  response.file.Reset();
  response.reader = nullptr;
}

std::string ErrorJson(std::string_view message, std::initializer_list<ErrorFlag> flags, std::string_view trailing) {
  // Each flag ends with a comma before "error": flag rbacDenied true and trailing "\"tracks\":[]"
  // give {"ok":false,"rbacDenied":true,"error":...,"tracks":[]}.
  std::string body = "{\"ok\":false,";
  for (const ErrorFlag &flag : flags) {
    body += JsonQuote(flag.name);
    body += flag.value ? ":true," : ":false,";
  }
  body += "\"error\":";
  body += JsonQuote(message);
  if (!trailing.empty()) body.append(",").append(trailing);
  body += "}";
  return body;
}

void SendError(HttpResponse &response, int status, std::string_view message,
               std::initializer_list<ErrorFlag> flags) {
  SendJson(response, status, ErrorJson(message, flags));
}

void SendFailure(const HttpRequest &request, HttpResponse &response) noexcept {
  try {
    std::string message(kRequestFailedMessage);
    try {
      // Rethrowing sorts the exception by type; with no exception in flight, the default message
      // goes out as a 500.
      if (std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
    } catch (const ServiceUnavailable &away) {
      Log(LogLevel::kWarning, "http", request.method + " " + request.path + " answered 503: " + away.what());
      // Starting from a fresh response drops any headers, body or file set before the failure.
      response = HttpResponse();
      SendError(response, 503, away.PublicMessage());
      response.SetHeader("Retry-After", std::to_string(away.RetryAfter()));
      return;
    } catch (const std::exception &error) {
      message = error.what();
    } catch (...) {
      // Not a std::exception: no message of its own, kRequestFailedMessage says it.
    }
    Log(LogLevel::kError, "http", request.method + " " + request.path + " failed: " + message);
    response = HttpResponse();
    SendError(response, 500, message);
  } catch (...) {
    // Out of memory: the status is all that is left to say.
    response.status = 500;
  }
}

}  // namespace zavora
