/*
 * Runs one blocking libcurl transfer for each call to Transfer. It configures an easy handle from
 * the TransferRequest, wires three callbacks that share one Context pointing at the request and
 * the result, performs the transfer, and then fills the result from libcurl's info and its return
 * code. OnData enforces the byte bound and the stop check, and either streams the data to on_data
 * or appends it to body. When the callbacks end a transfer themselves, the resulting libcurl codes
 * map to kNone, because the result's flags already give the reason.
 */
#include "outside/HttpTransfer.hpp"

#include "common/Log.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace zavora {

namespace {

// Lives on Transfer's stack; its pointers are used only while curl_easy_perform runs.
struct Context {
  const TransferRequest *request;
  TransferResult *result;
};

size_t OnData(char *data, size_t size, size_t count, void *cls) {
  auto *context = static_cast<Context *>(cls);
  const TransferRequest &request = *context->request;
  TransferResult &result = *context->result;
  // Any return value other than `length` makes libcurl fail the transfer with CURLE_WRITE_ERROR.
  size_t length = size * count;
  if (request.should_stop && request.should_stop()) {
    result.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Checked before counting. With max_bytes 100, bytes 90 and a 20-byte piece, 110 > 100, so
  // too_large is set and the piece is neither counted nor delivered.
  if (request.max_bytes && result.bytes + length > request.max_bytes) {
    result.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  result.bytes += length;
  if (request.on_data) {
    bool go_on;
    // Exceptions must not unwind through libcurl's C frames, so a throwing on_data is logged and
    // treated like a returned false.
    try {
      go_on = request.on_data(std::string_view(data, length));
    } catch (...) {
      LogCurrentException(LogLevel::kWarning, "web", "Taking a transfer's data; the transfer stops");
      go_on = false;
    }
    if (!go_on) {
      result.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    result.body.append(data, length);
  }
  return length;
}

size_t OnHeader(char *data, size_t size, size_t count, void *cls) {
  auto *context = static_cast<Context *>(cls);
  size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    context->request->on_header(line);
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "web", "Taking a transfer's header; the transfer stops");
    return 0;  // ends the transfer with a write error
  }
  return length;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which FailureOf maps to
// kNone.
int OnProgress(void *cls, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *context = static_cast<Context *>(cls);
  if (context->request->should_stop && context->request->should_stop()) {
    context->result->stopped = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};


// Codes caused by this file's own callbacks or by the size bound map to kNone; stopped and
// too_large tell the caller why.
TransferFailure FailureOf(CURLcode code) noexcept {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransferFailure::kNameLookup;
    case CURLE_COULDNT_CONNECT: return TransferFailure::kRefused;
    case CURLE_OPERATION_TIMEDOUT: return TransferFailure::kTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return TransferFailure::kReset;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return TransferFailure::kSecurity;
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR: return TransferFailure::kNone;
    default: return TransferFailure::kOther;
  }
}

}  // namespace

TransferResult Transfer(const TransferRequest &request) {
  static std::once_flag init;
  // curl_global_init is not thread-safe, so call_once runs it once even when the first transfers
  // start on several threads.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  TransferResult result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = "Web transfer could not start.";
    return result;
  }
  CURL *c = curl.get();
  Context context{&request, &result};
  curl_slist *raw_list = nullptr;
  for (const std::string &header : request.headers) raw_list = curl_slist_append(raw_list, header.c_str());
  // libcurl would otherwise pause large bodies for "100 Continue".
  if (request.method != "GET" && request.method != "HEAD") raw_list = curl_slist_append(raw_list, "Expect:");
  // Owns the header list, freeing it when Transfer returns, after libcurl's last use in
  // curl_easy_perform.
  std::unique_ptr<curl_slist, ListDeleter> list(raw_list);
  // The alias list, too, must outlive curl_easy_perform, so it is held until return.
  std::unique_ptr<curl_slist, ListDeleter> aliases(request.accept_icy ? curl_slist_append(nullptr, "ICY 200 OK")
                                                                      : nullptr);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Makes libcurl avoid signals for its time-outs, which would otherwise disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method != "GET" && request.method != "HEAD") {
    // libcurl reads the body in place without copying, so request.body must stay alive during
    // perform; the explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // curl_easy_setopt is variadic and expects a long here, so the fields are declared long.
  if (request.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  // Refuses bodies whose announced size is too large before they download; OnData catches bodies
  // that are not announced.
  if (request.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_bytes));
  if (aliases) curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, aliases.get());
  if (request.low_speed_seconds > 0) {
    // A stall under this rate ends with CURLE_OPERATION_TIMEDOUT, so timed_out is set below.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  }
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.on_header) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &context);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &context);
  // Without this, libcurl never calls OnProgress, and should_stop would be polled only when data
  // arrives.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(c);
  long status = 0;
  // Read even after a failure; 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  result.status = status;
  const char *type = nullptr;
  // These strings belong to the handle, which is cleaned up at return, so they are copied into the
  // result.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) result.content_type = type;
  const char *effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result.effective_url = effective;
  if (code == CURLE_FILESIZE_EXCEEDED) result.too_large = true;
  if (code == CURLE_OPERATION_TIMEDOUT) result.timed_out = true;
  result.ok = code == CURLE_OK;
  if (!result.ok) {
    result.error = curl_easy_strerror(code);
    result.failure = FailureOf(code);
  }
  return result;
}

// Empty names are skipped. The first name that resolves returns true, and freeaddrinfo is called
// only on success, the only case in which getaddrinfo allocates the list.
bool AnyNameResolves(const std::vector<std::string> &hosts) {
  for (const std::string &host : hosts) {
    if (host.empty()) continue;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      ::freeaddrinfo(found);
      return true;
    }
  }
  return false;
}

}  // namespace zavora
