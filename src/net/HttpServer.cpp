#include "net/HttpServer.hpp"

#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/Deflate.hpp"
#include "outside/LargePages.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace zavora {

namespace {

// Each connection has a thread of its own: this bounds the threads too.
constexpr rlim_t kMaxConnections = 4000;

// State of one request, created when its request line arrives (the URI log
// callback sees the target before libmicrohttpd decodes it) and freed when
// the request completes.
struct RequestState {
  std::string raw_target;
  HttpRequest request;  // line and headers, from the first call on
  std::uint64_t max_body = kMaxRequestBody;
  std::unique_ptr<SpooledBody> spooled;  // the body, once it is over kDefaultMaxBody
  // Takes the body as it arrives instead of `body`/`spooled`, when the
  // admission hook gave one (BodyConsumer).
  std::unique_ptr<BodyConsumer> consumer;
  std::uint64_t consumed = 0;      // body bytes that arrived for the consumer
  bool consumer_sated = false;     // it needs no more; the rest is dropped
  std::exception_ptr consumer_failure;  // what its Take threw
  bool started = false;
  bool too_large = false;
  bool unstored = false;  // the spooled body could not be written
};

void *OnUri(void *, const char *uri, MHD_Connection *) {
  auto *state = new RequestState;
  state->raw_target = uri ? uri : "";
  return state;
}

void OnCompleted(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode) {
  delete static_cast<RequestState *>(*context);
  *context = nullptr;
}

MHD_Result CollectHeader(void *target, MHD_ValueKind, const char *key, const char *value) {
  static_cast<HttpHeaders *>(target)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

std::string ClientAddress(MHD_Connection *connection) {
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (info->client_addr->sa_family == AF_INET) {
    auto *v4 = reinterpret_cast<const sockaddr_in *>(info->client_addr);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (info->client_addr->sa_family == AF_INET6) {
    auto *v6 = reinterpret_cast<const sockaddr_in6 *>(info->client_addr);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  return text;
}

// Answers from this size on (the state document) leave, on the connection's
// thread, memory that the C library would keep: after one, what is free goes
// back to the system, at most once per kReturnEveryMs.
constexpr std::size_t kLargeAnswerBytes = std::size_t(1) << 20;
constexpr std::uint64_t kReturnEveryMs = 1000;

void FreeBody(void *cls) {
  auto *body = static_cast<std::string *>(cls);
  const bool large = body->size() >= kLargeAnswerBytes;
  delete body;
  static std::atomic<std::uint64_t> returned_ms{0};
  if (!large) return;
  const std::uint64_t now = MonotonicMs();
  std::uint64_t last = returned_ms.load();
  if (now - last >= kReturnEveryMs && returned_ms.compare_exchange_strong(last, now)) ReturnFreeHeap();
}

// Room libmicrohttpd gives a streamed body per call.
constexpr size_t kStreamBlock = 32 * 1024;

ssize_t ReadStreamedBody(void *cls, std::uint64_t, char *buf, size_t max) {
  long n;
  try {
    n = (*static_cast<BodyReader *>(cls))(buf, max);
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "http", "Making a streamed body; the connection is dropped");
    n = kBodyBroken;
  }
  if (n == kBodyEnd) return MHD_CONTENT_READER_END_OF_STREAM;
  if (n < 0 || size_t(n) > max) return MHD_CONTENT_READER_END_WITH_ERROR;
  return ssize_t(n);
}

void FreeStreamedBody(void *cls) { delete static_cast<BodyReader *>(cls); }

void FreeKeptBody(void *cls) { delete static_cast<std::shared_ptr<const std::string> *>(cls); }

MHD_Result Queue(MHD_Connection *connection, HttpResponse &response) {
  MHD_Response *mhd = nullptr;
  if (response.reader) {
    auto *reader = new BodyReader(std::move(response.reader));
    mhd = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, ReadStreamedBody, reader,
                                            FreeStreamedBody);
    if (!mhd) delete reader;
  } else if (response.file.Valid()) {
    // libmicrohttpd owns the descriptor from here and closes it when done.
    int fd = response.file.Release();
    mhd = MHD_create_response_from_fd_at_offset64(response.file_length, fd, response.file_offset);
    if (!mhd) ::close(fd);
  } else if (response.kept_body) {
    // Shared with the route's cache: held until libmicrohttpd lets it go.
    auto *kept = new std::shared_ptr<const std::string>(std::move(response.kept_body));
    mhd = MHD_create_response_from_buffer_with_free_callback_cls(
        (*kept)->size(), const_cast<char *>((*kept)->data()), FreeKeptBody, kept);
    if (!mhd) delete kept;
  } else {
    auto *body = new std::string(std::move(response.body));
    mhd = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(),
                                                                 FreeBody, body);
    if (!mhd) delete body;
  }
  if (!mhd) return MHD_NO;
  if (!response.content_type.empty())
    MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
  for (const auto &[name, value] : response.headers) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Content-Type")) continue;
    MHD_add_response_header(mhd, name.c_str(), value.c_str());
  }
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), mhd);
  MHD_destroy_response(mhd);
  return result;
}

// JSON answers from this size on go out gzip-compressed to clients that
// accept it; below it the saving is smaller than the time it costs.
constexpr std::size_t kGzipFromBytes = 4096;

bool IsJson(const HttpResponse &response) {
  return StartsWithIgnoreCase(response.content_type, "application/json");
}

// The one place where answers are compressed: a JSON answer of at least
// kGzipFromBytes, to a client whose Accept-Encoding takes gzip, goes out
// gzip-compressed (the route's own gzip form when it made one); either form
// then says "Vary: Accept-Encoding" (RFC 9110 section 12.5.5). Every other
// answer leaves unchanged.
void EncodeForClient(const HttpRequest &request, HttpResponse &response) {
  std::string gzip = std::move(response.gzip_body);
  response.gzip_body.clear();
  std::shared_ptr<const std::string> kept_gzip = std::move(response.kept_gzip_body);
  response.kept_gzip_body.reset();
  // A route that made only the gzip form (for a client that takes it) sends it.
  const bool gzip_only = !gzip.empty() && response.BodyText().empty();
  if (gzip_only && !AcceptsGzip(request.Header("Accept-Encoding"))) {
    response.body = Gunzip(gzip);
    gzip.clear();
  }
  if (response.file.Valid() || !IsJson(response) || (!gzip_only && response.BodyText().size() < kGzipFromBytes))
    return;
  if (!response.Header("Content-Encoding").empty()) return;
  response.SetHeader("Vary", "Accept-Encoding");
  if (!AcceptsGzip(request.Header("Accept-Encoding"))) return;
  if (kept_gzip) {
    response.kept_body = std::move(kept_gzip);
    response.SetHeader("Content-Encoding", "gzip");
    return;
  }
  try {
    if (gzip.empty()) gzip = Gzip(response.BodyText());
  } catch (const DeflateError &) {
    return;  // the uncompressed answer is as good
  }
  response.kept_body.reset();
  response.body = std::move(gzip);
  response.SetHeader("Content-Encoding", "gzip");
}

void Answer413(HttpResponse &response) {
  SendError(response, 413, "Request body is too large.");
}

// The request as far as its line and headers go.
HttpRequest RequestHead(MHD_Connection *connection, const char *method, const std::string &target) {
  HttpRequest request;
  request.method = method ? method : "";
  size_t question = target.find('?');
  std::string path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  if (path == "/") path.clear();
  else if (path.size() > 1 && path[0] != '/') path.insert(0, "/");
  request.path = std::move(path);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
  request.remote_address = ClientAddress(connection);
  return request;
}

// The first call: the line and headers are in, no body byte has been read.
// An answer queued here is sent without reading the body (libmicrohttpd then
// closes the connection).
MHD_Result OnHead(HttpServer &server, MHD_Connection *connection, const char *method, RequestState &state) {
  state.request = RequestHead(connection, method, state.raw_target);
  HttpResponse response;
  Admission admission = server.Admit(state.request, response);
  if (admission.refused) {
    EncodeForClient(state.request, response);
    return Queue(connection, response);
  }
  state.max_body = std::min(admission.max_body, kMaxRequestBody);
  if (auto declared = ParseInt(state.request.Header("Content-Length"));
      declared && *declared > 0 && std::uint64_t(*declared) > state.max_body) {
    Answer413(response);
    return Queue(connection, response);
  }
  state.consumer = std::move(admission.consumer);
  return MHD_YES;
}

// Hands a piece of the body to the request's consumer, counting it against
// the request's limit: past it the consumer is dropped (which drops what it
// made) and the request is answered 413.
void Consume(RequestState &state, std::string_view piece) {
  state.consumed += piece.size();
  if (state.consumed > state.max_body) {
    state.too_large = true;
    state.consumer.reset();
    return;
  }
  if (state.consumer_sated || state.consumer_failure) return;
  try {
    state.consumer_sated = !state.consumer->Take(piece);
  } catch (...) {
    state.consumer_failure = std::current_exception();
  }
}

// The answer of a request whose body went to its consumer.
void FinishConsumed(RequestState &state, HttpResponse &response) noexcept {
  if (state.consumer_failure) {
    try {
      std::rethrow_exception(state.consumer_failure);
    } catch (...) {
      SendFailure(state.request, response);
    }
    return;
  }
  try {
    state.consumer->Finish(state.request, response);
  } catch (...) {
    SendFailure(state.request, response);
  }
}

// Keeps a piece of the body: in memory up to kDefaultMaxBody, in a file
// beyond; past the request's limit nothing more is kept.
void Keep(HttpServer &server, RequestState &state, std::string_view piece) {
  std::string &body = state.request.body;
  const std::uint64_t kept = body.size() + (state.spooled ? state.spooled->Size() : 0);
  if (kept + piece.size() > state.max_body) {
    state.too_large = true;
    std::string().swap(body);
    state.spooled.reset();
    return;
  }
  if (!state.spooled && body.size() + piece.size() <= kDefaultMaxBody) {
    body.append(piece);
    return;
  }
  try {
    if (!state.spooled) {
      state.spooled = SpooledBody::Create(server.SpoolFolder());
      state.spooled->Append(body);
      std::string().swap(body);
    }
    state.spooled->Append(piece);
  } catch (const FileError &) {
    // Answered 500 once the body has arrived.
    LogCurrentException(LogLevel::kError, "http", "Storing the body of " + state.request.method + " " + state.request.path);
    state.unstored = true;
    state.spooled.reset();
  }
}

MHD_Result OnRequest(void *cls, MHD_Connection *connection, const char *, const char *method,
                     const char *, const char *upload_data, size_t *upload_size, void **context) {
  auto *server = static_cast<HttpServer *>(cls);
  auto *state = static_cast<RequestState *>(*context);
  if (!state) return MHD_NO;

  if (!state->started) {
    state->started = true;
    return OnHead(*server, connection, method, *state);
  }

  if (*upload_size > 0) {
    const std::string_view piece(upload_data, *upload_size);
    if (state->consumer) Consume(*state, piece);
    else if (!state->too_large && !state->unstored) Keep(*server, *state, piece);
    *upload_size = 0;
    return MHD_YES;
  }

  HttpResponse response;
  if (state->too_large) {
    Answer413(response);
    return Queue(connection, response);
  }
  if (state->unstored) {
    SendError(response, 500, "The request body could not be stored.");
    return Queue(connection, response);
  }
  if (state->consumer) {
    FinishConsumed(*state, response);
    state->consumer.reset();  // what it holds goes before the answer is sent
    EncodeForClient(state->request, response);
    return Queue(connection, response);
  }
  HttpRequest request = std::move(state->request);
  request.spooled_body = std::move(state->spooled);
  server->Serve(request, response);
  EncodeForClient(request, response);
  return Queue(connection, response);
}

}  // namespace

HttpServer::HttpServer(Handler handler, Options options, AdmitHook admit)
    : handler_(std::move(handler)), admit_(std::move(admit)), options_(std::move(options)) {
  if (options_.spool_folder.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    options_.spool_folder = tmp && *tmp ? tmp : "/tmp";
  }
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::uint16_t port) {
  if (daemon_) return false;
  rlimit limit{};
  unsigned connection_limit = 1000;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // Keep descriptors in reserve for the files, databases and transfers
    // that requests open; at the limit libmicrohttpd would spin.
    rlim_t usable = limit.rlim_cur > 256 ? limit.rlim_cur - 128 : limit.rlim_cur / 2;
    connection_limit = unsigned(std::min<rlim_t>(usable, kMaxConnections));
  }
  // The address to bind; libmicrohttpd reads it during the start only.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(options_.loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  daemon_ = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC,
      port, nullptr, nullptr, &OnRequest, this,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&address),
      MHD_OPTION_URI_LOG_CALLBACK, &OnUri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, nullptr,
      MHD_OPTION_CONNECTION_TIMEOUT, options_.idle_timeout_seconds,
      MHD_OPTION_CONNECTION_LIMIT, connection_limit,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, unsigned(options_.backlog),
      MHD_OPTION_END);
  if (!daemon_) return false;
  port_ = port;
  return true;
}

void HttpServer::Stop() noexcept {
  if (!daemon_) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

Admission HttpServer::Admit(const HttpRequest &head, HttpResponse &response) noexcept {
  Admission admission;
  admission.max_body = kMaxRequestBody;
  if (!admit_) return admission;
  try {
    return admit_(head, response);
  } catch (...) {
    SendFailure(head, response);
  }
  admission.refused = true;
  return admission;
}

void HttpServer::Serve(const HttpRequest &request, HttpResponse &response) noexcept {
  try {
    handler_(request, response);
  } catch (...) {
    SendFailure(request, response);
  }
}

std::uint64_t RaiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace zavora
