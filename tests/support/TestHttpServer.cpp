/*
 * Serves test requests with libmicrohttpd on a loopback port the kernel chooses, using one thread
 * per connection. OnUri creates a Pending that becomes the connection context. OnRequest collects
 * the body into it over several calls, then passes a Request to Dispatch, which records it and
 * picks a handler by exact path or by "*". OnDone frees the Pending. Replies go out from a copied
 * buffer or chunk by chunk through ReadStream.
 */
#include "support/TestHttpServer.hpp"

#include "common/Text.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>

namespace zavora::test {

namespace {

// uri keeps the full request target as received, query string included, which is where OnRequest
// splits the query from.
struct Pending {
  std::string uri;
  std::string body;
  bool started = false;
};

// The pointer returned here becomes *context in OnRequest and OnDone.
void *OnUri(void *, const char *uri, MHD_Connection *) { return new Pending{uri ? uri : "", {}, false}; }

// Runs when the request ends for any reason, so each Pending is freed exactly here.
void OnDone(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode) {
  delete static_cast<Pending *>(*context);
  *context = nullptr;
}

MHD_Result CollectHeader(void *target, MHD_ValueKind, const char *key, const char *value) {
  static_cast<std::vector<std::pair<std::string, std::string>> *>(target)->emplace_back(
      key ? key : "", value ? value : "");
  return MHD_YES;
}

struct StreamState {
  std::function<std::string(std::uint64_t)> next;
  std::string pending;
  std::uint64_t sent = 0;
  bool ended = false;
  bool cut = false;
};

// Calls next(sent) only when the buffer is empty, and an empty string ends the stream. For
// example, if next returns "abc" and max is 2: the first call sends "ab" (sent=2), the second
// sends "c" (sent=3), and the third calls next(3).
ssize_t ReadStream(void *cls, std::uint64_t, char *buf, size_t max) {
  auto *state = static_cast<StreamState *>(cls);
  if (state->pending.empty() && !state->ended) {
    state->pending = state->next(state->sent);
    if (state->pending.empty()) state->ended = true;
  }
  // With cut set, the stream ends with an error instead of a proper end, so the client sees the
  // answer break off.
  if (state->pending.empty())
    return state->cut ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
  size_t n = std::min(max, state->pending.size());
  std::memcpy(buf, state->pending.data(), n);
  state->pending.erase(0, n);
  state->sent += n;
  return ssize_t(n);
}

// libmicrohttpd calls this when the streamed response is freed.
void FreeStream(void *cls) { delete static_cast<StreamState *>(cls); }

MHD_Result OnRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                     const char *, const char *data, size_t *size, void **context) {
  auto *pending = static_cast<Pending *>(*context);
  // The first call carries only the headers. Returning MHD_YES without a reply asks libmicrohttpd
  // to go on and deliver the body.
  if (!pending->started) {
    pending->started = true;
    return MHD_YES;
  }
  // Setting *size to 0 marks the chunk as consumed. A later call with *size 0 means the body is
  // complete.
  if (*size) {
    pending->body.append(data, *size);
    *size = 0;
    return MHD_YES;
  }
  TestHttpServer::Request request;
  request.method = method;
  request.path = url;
  request.target = pending->uri;
  size_t q = pending->uri.find('?');
  if (q != std::string::npos) request.query = pending->uri.substr(q + 1);
  request.body = std::move(pending->body);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
  TestHttpServer::Reply reply = static_cast<TestHttpServer *>(cls)->Dispatch(request);

  MHD_Response *response;
  if (reply.stream) {
    auto *state = new StreamState{reply.stream, {}, 0, false, reply.cut};
    // MHD_SIZE_UNKNOWN leaves the length unannounced, and ReadStream is asked for at most 64 KiB
    // at a time.
    response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, ReadStream, state, FreeStream);
  } else {
    response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  for (const auto &[name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result result = MHD_queue_response(connection, unsigned(reply.status), response);
  // The queued response keeps its own reference, so dropping this one does not cancel the send.
  MHD_destroy_response(response);
  return result;
}

}  // namespace

std::string TestHttpServer::Request::Header(const std::string &name) const {
  for (const auto &[key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

TestHttpServer::TestHttpServer() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a port; the chosen port is read back through
  // MHD_DAEMON_INFO_BIND_PORT.
  addr.sin_port = 0;
  daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL,
                             0, nullptr, nullptr, &OnRequest, this,
                             MHD_OPTION_SOCK_ADDR, &addr,
                             MHD_OPTION_URI_LOG_CALLBACK, &OnUri, nullptr,
                             MHD_OPTION_NOTIFY_COMPLETED, &OnDone, nullptr,
                             MHD_OPTION_CONNECTION_TIMEOUT, 30u,
                             MHD_OPTION_END);
  if (!daemon_) throw std::runtime_error("test HTTP server could not start");
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : 0;
}

TestHttpServer::~TestHttpServer() {
  if (daemon_) MHD_stop_daemon(daemon_);
}

// Guarded by the mutex, so routes can be added or replaced while connections are served; the same
// path replaces the earlier handler.
void TestHttpServer::Route(const std::string &path, Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  routes_[path] = std::move(handler);
}

std::string TestHttpServer::Url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TestHttpServer::Request> TestHttpServer::Requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

// The request is recorded even when no route matches. The handler is copied under the lock and
// called after it is released, so a handler may call Route or Requests, and slow handlers do not
// serialise other connections.
TestHttpServer::Reply TestHttpServer::Dispatch(const Request &request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    auto it = routes_.find(request.path);
    // "*" is a catch-all used only when no exact path matches; matching uses the path without the
    // query.
    if (it == routes_.end()) it = routes_.find("*");
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return Reply{404, {{"Content-Type", "text/plain"}}, "no such route", {}};
  return handler(request);
}

}  // namespace zavora::test
