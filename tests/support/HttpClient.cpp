/*
 * Implements the test HTTP helpers. Http runs one libcurl easy handle per call, with OnBody and
 * OnHeader filling a single HttpResult; the status stays 0 when the transfer fails. RawRequest
 * writes bytes unchanged over a plain loopback socket and reads until the server closes or the
 * deadline passes. FreePort binds port 0 on loopback and reports the port the kernel picked.
 */
#include "support/HttpClient.hpp"

#include "common/Text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

namespace zavora::test {

namespace {

size_t OnBody(char *data, size_t size, size_t count, void *target) {
  static_cast<std::string *>(target)->append(data, size * count);
  return size * count;
}

size_t OnHeader(char *data, size_t size, size_t count, void *target) {
  auto *result = static_cast<HttpResult *>(target);
  std::string_view line(data, size * count);
  if (StartsWith(line, "HTTP/")) {
    result->headers.clear();  // a new answer (after 100 Continue or a redirect)
    return size * count;
  }
  // Lines without a colon, such as the blank line that ends each header block, are skipped.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    result->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  return size * count;
}

}  // namespace

std::string HttpResult::Header(std::string_view name) const {
  for (const auto &[key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

bool HttpResult::HasHeader(std::string_view name) const {
  for (const auto &[key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return true;
  return false;
}

HttpResult Http(const std::string &method, const std::string &url, const std::string &body,
                const Headers &headers, long timeout_seconds) {
  static std::once_flag init;
  // curl_global_init must run once per process before any handle exists, and call_once stops
  // parallel test threads from racing on it.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResult result;
  CURL *curl = curl_easy_init();
  curl_slist *list = nullptr;
  for (const auto &[name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // An empty "Expect:" header stops libcurl from sending "Expect: 100-continue" and waiting for
  // the server's reply before it sends a body.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The method word is sent as given, so tests can use any verb, including invalid ones.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // NOBODY stops libcurl from waiting for a body that a HEAD answer never carries.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // POST and PUT always get a body, so a request with an empty body still sends a length of 0.
  if (!body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, because several test threads may
  // call this at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // PATH_AS_IS sends "./" and "../" segments without normalising them, so tests can send such
  // paths to the server.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // On any failure, such as a refused connection or a timeout, status stays 0 and body holds
  // whatever arrived.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

// If the connection fails, the answer is empty. MSG_NOSIGNAL turns a server that already closed
// into a send error instead of a SIGPIPE.
std::string RawRequest(int port, const std::string &bytes, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    // The deadline starts after sending, so timeout_ms limits only the wait for the answer;
    // polling every 100 ms keeps the deadline checked even when nothing arrives.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return answer;
}

// Binding port 0 makes the kernel choose a port. The socket is closed before returning so that the
// engine can bind that port.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zavora::test
