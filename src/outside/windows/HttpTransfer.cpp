// The Windows form of outside/HttpTransfer.hpp over WinHTTP, which speaks TLS
// with the system's certificate store (the machine's own trust, which the
// user and the domain manage), and the certificates of request.ca_file
// beside it. A watch thread polls should_stop and the
// time bounds and cancels the request by closing its handle, which ends a
// blocking call at once.
//
// WinHTTP reads no "ICY 200 OK" status line, which old stream servers send:
// stream transfers (accept_icy) of http:// addresses go over Windows Sockets
// instead (PlainHttpTransfer.cpp), which reads the status line itself, and
// on to WinHTTP when a redirect leads to https://. An https:// station that
// answers "ICY 200 OK" fails as a transport error: there is no TLS of our
// own. Another difference from the libcurl form: through WinHTTP, on_header
// sees the final answer's headers only, not those of the redirects before.
#include "outside/HttpTransfer.hpp"

#include "common/Log.hpp"
#include "outside/windows/PlainHttpTransfer.hpp"
#include "outside/windows/Sockets.hpp"
#include "outside/windows/WideText.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace zavora {

namespace {

// Owns one WinHTTP handle (a session, a connection or a request) and closes it once. The handle is
// atomic because the watch thread and the certificate callback may call Close while the
// transferring thread still uses Get. TransferThroughWinHttp declares session, connection and
// request in that order, so they close in reverse, with the request first.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  InternetHandle(const InternetHandle &) = delete;
  InternetHandle &operator=(const InternetHandle &) = delete;
  ~InternetHandle() { Close(); }
  void Close() {
    // exchange takes the handle and leaves null in one step, so when two threads close at the same
    // time only one of them calls WinHttpCloseHandle and the other finds null.
    if (HINTERNET handle = handle_.exchange(nullptr)) WinHttpCloseHandle(handle);
  }
  HINTERNET Get() const { return handle_.load(); }
  explicit operator bool() const { return handle_.load() != nullptr; }

 private:
  std::atomic<HINTERNET> handle_;
};

// TLS could not be set up, or the server's certificate was refused.
bool IsSecurityError(DWORD code) noexcept {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    // Each of these codes gets one text for the user and the kSecurity failure, in ErrorText and
    // FailureOf alike.
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return true;
    default: return false;
  }
}

// What kind of failure a WinHTTP error is, as FailureOf reads curl's codes.
TransferFailure FailureOf(DWORD code) noexcept {
  if (IsSecurityError(code)) return TransferFailure::kSecurity;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return TransferFailure::kNameLookup;
    case ERROR_WINHTTP_CANNOT_CONNECT: return TransferFailure::kRefused;
    case ERROR_WINHTTP_TIMEOUT: return TransferFailure::kTimedOut;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return TransferFailure::kReset;
    // A cancellation comes from the request handle being closed by the watch thread or by the
    // certificate callback, and the caller reports it as stopped, timed out or refused, so it
    // carries no failure kind of its own.
    case ERROR_WINHTTP_OPERATION_CANCELLED: return TransferFailure::kNone;
    default: return TransferFailure::kOther;
  }
}

// Text for the user for a WinHTTP error; an unknown code keeps its number, so 12345 gives "Web
// transfer failed (Windows error 12345)".
std::string ErrorText(DWORD code) {
  if (IsSecurityError(code)) return "TLS certificate or connection not accepted";
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "Timeout was reached";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Invalid answer from the server";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "Too many redirects";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported protocol";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "Transfer stopped";
    default: return "Web transfer failed (Windows error " + std::to_string(code) + ")";
  }
}

// Reads one header, or all of them with WINHTTP_QUERY_RAW_HEADERS_CRLF, in two calls. The first
// call passes no buffer and only learns the size in bytes, so it must fail with
// ERROR_INSUFFICIENT_BUFFER. Any other outcome, such as an absent header, gives an empty string.
// The byte count is divided by sizeof(wchar_t) to size the buffer.
std::wstring QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  // Trims the text to the length the second call reports, dropping the spare room.
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The certificates of a PEM file (request.ca_file) in a store of their own;
// null when the file cannot be read or holds none.
class CertificateStore {
 public:
  // Reads the whole file, then walks it from each BEGIN line to the next END line and ignores any
  // text outside those blocks. Each block is decoded twice: once to learn its DER size, then into
  // der. A block that fails to decode or to be added is skipped, so one bad block does not lose
  // the others.
  explicit CertificateStore(const std::string &pem_file) {
    std::ifstream in(std::filesystem::path(Utf8ToWide(pem_file)), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // When the file cannot be opened, in is failed and store_ stays null.
    if (!in) return;
    const std::string pem = text.str();
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) return;
    std::size_t count = 0;
    const std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    // at moves past each END line inside the loop, so the next search starts after the block just
    // taken. A BEGIN with no END after it ends the walk.
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
      const std::size_t stop = pem.find(end, at);
      if (stop == std::string::npos) break;
      const std::string block = pem.substr(at, stop + end.size() - at);
      at = stop + end.size();
      DWORD size = 0;
      if (!CryptStringToBinaryA(block.data(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                nullptr))
        continue;
      std::string der(size, '\0');
      if (CryptStringToBinaryA(block.data(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                               reinterpret_cast<BYTE *>(der.data()), &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
        ++count;
    }
    // A file that yields no certificate leaves store_ null, and TransferThroughWinHttp then
    // refuses the transfer instead of trusting nothing extra.
    if (count == 0) {
      CertCloseStore(store, 0);
      return;
    }
    store_ = store;
  }
  CertificateStore(const CertificateStore &) = delete;
  CertificateStore &operator=(const CertificateStore &) = delete;
  ~CertificateStore() {
    if (store_) CertCloseStore(store_, 0);
  }
  HCERTSTORE Get() const { return store_; }

 private:
  // Closed by the destructor; copying is deleted so the store is closed only once.
  HCERTSTORE store_ = nullptr;
};

// Whether the server's certificate is trusted by the system's store or
// chains to one of `trusted` (the certificate itself or an authority above
// it). WinHTTP still checks the name and the dates itself: only its check of
// the root is left to this.
bool ChainsToSystemOrTrusted(const CERT_CONTEXT *server, HCERTSTORE trusted) {
  // A collection of the file's certificates and the store the server's certificate came with,
  // passed to the chain engine as extra certificates. The first argument of
  // CertGetCertificateChain is null, so the system's own trust is the default engine's.
  HCERTSTORE both = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (!both) return false;
  CertAddStoreToCollection(both, trusted, 0, 0);
  if (server->hCertStore) CertAddStoreToCollection(both, server->hCertStore, 0, 0);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  const CERT_CHAIN_CONTEXT *chain = nullptr;
  bool ok = false;
  if (CertGetCertificateChain(nullptr, server, nullptr, both, &para, 0, nullptr, &chain) && chain &&
      chain->cChain > 0) {
    // A revocation state that could not be learned, unknown or offline, is not counted as an
    // error; every other error bit stays.
    const DWORD errors = chain->TrustStatus.dwErrorStatus &
                         ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    // rgpChain[0] is the simple chain that starts at the server's certificate; its elements run
    // from that certificate up to the last authority found.
    const CERT_SIMPLE_CHAIN *simple = chain->rgpChain[0];
    // With no error left, the system trusts the chain.
    if (errors == CERT_TRUST_NO_ERROR) {
      ok = true;
    } else if ((errors & ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0) {
      // The chain ends in a certificate of the file: trusted.
      for (DWORD i = 0; i < simple->cElement && !ok; ++i) {
        const CERT_CONTEXT *element = simple->rgpElement[i]->pCertContext;
        const CERT_CONTEXT *found =
            CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, element, nullptr);
        if (found) {
          CertFreeCertificateContext(found);
          ok = true;
        }
      }
    }
  }
  // The chain and the collection are freed on every path, trusted or not.
  if (chain) CertFreeCertificateChain(chain);
  CertCloseStore(both, 0);
  return ok;
}

// Told by WinHTTP before the request goes out, once TLS is set up: a server
// whose certificate neither the system nor the file trusts gets nothing.
struct CertificateCheck {
  // The file's store, borrowed from the CertificateStore that TransferThroughWinHttp keeps alive
  // for the whole transfer.
  HCERTSTORE trusted = nullptr;
  // The request to close on refusal, which makes the send that is under way fail.
  InternetHandle *request = nullptr;
  // Written in the callback and read after WinHttpSendRequest returns.
  std::atomic<bool> refused{false};
};

// Whether the request's current address is https; this address changes as redirects are followed.
// When the address cannot be read, the answer is true, so the certificate is still checked.
bool IsHttpsRequest(HINTERNET handle) {
  DWORD size = 0;
  WinHttpQueryOption(handle, WINHTTP_OPTION_URL, nullptr, &size);
  // The extra wchar_t leaves room for a terminator.
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!size || !WinHttpQueryOption(handle, WINHTTP_OPTION_URL, url.data(), &size)) return true;
  return _wcsnicmp(url.c_str(), L"https:", 6) == 0;
}

// Installed only when a CA file is given; context is the CertificateCheck set as the request's
// context value. Only the SENDING_REQUEST notice is acted on, and TLS is already set up when it
// comes.
void CALLBACK CheckServerBeforeSending(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !context) return;
  auto *check = reinterpret_cast<CertificateCheck *>(context);
  if (!IsHttpsRequest(handle)) return;  // a redirect to plain http: nothing to check
  const CERT_CONTEXT *server = nullptr;
  DWORD size = sizeof server;
  // A missing certificate context counts as not trusted; the context WinHTTP hands out is freed
  // just below.
  bool trusted = WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) && server &&
                 ChainsToSystemOrTrusted(server, check->trusted);
  if (server) CertFreeCertificateContext(server);
  if (!trusted) {
    check->refused = true;
    // Closing the request makes the pending WinHttpSendRequest fail. refused tells
    // TransferThroughWinHttp to report that failure as a security one instead of a cancellation.
    check->request->Close();
  }
}

// One transfer on the calling thread. It cracks the address and opens the session, connection and
// request, then sets the certificate check, the redirects and the headers. It starts the watch
// thread, sends the request, and reads the status, headers and body. finish joins the watch, and
// the errors are turned into result fields.
TransferResult TransferThroughWinHttp(const TransferRequest &request) {
  TransferResult result;
  const std::wstring url = Utf8ToWide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl point into url instead of copying, so url must outlive
  // parts.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    result.error = "Unsupported protocol or malformed address";
    return result;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The query (the extra info) follows the path; an address with neither asks for "/".
  if (path.empty()) path = L"/";

  const std::wstring agent = Utf8ToWide(request.user_agent);
  InternetHandle session(WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    result.error = "Web transfer could not start.";
    return result;
  }
  // With no connect bound given, 300000 ms (five minutes) is used.
  const int connect_ms = request.connect_timeout_ms > 0 ? int(request.connect_timeout_ms) : 300000;
  const int whole_ms = request.timeout_ms > 0 ? int(request.timeout_ms) : 0;
  // The order is resolve, connect, send, receive. For example, timeout_ms 10000 and
  // connect_timeout_ms 3000 give 3000, 3000, 10000, 10000. With no timeout_ms, the send and
  // receive bounds are 0, which WinHTTP takes as no limit, and only the watch's low-speed bound is
  // left.
  WinHttpSetTimeouts(session.Get(), whole_ms ? std::min(whole_ms, connect_ms) : connect_ms,
                     whole_ms ? std::min(whole_ms, connect_ms) : connect_ms, whole_ms ? whole_ms : 0,
                     whole_ms ? whole_ms : 0);
  InternetHandle connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
  const std::wstring method = Utf8ToWide(request.method);
  // When the connection failed, the request is not opened and GetLastError below still holds that
  // failure's code.
  InternetHandle handle(connection ? WinHttpOpenRequest(connection.Get(), method.c_str(), path.c_str(), nullptr,
                                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                                   : nullptr);
  if (!handle) {
    const DWORD code = GetLastError();
    result.error = ErrorText(code);
    result.failure = FailureOf(code);
    return result;
  }
  HINTERNET req = handle.Get();
  // A file of certificates trusted beside the system's: WinHTTP is told to
  // let an authority it does not know pass, and the callback checks the
  // chain against the system and the file before anything is sent.
  std::unique_ptr<CertificateStore> trusted;
  CertificateCheck check;
  // Applies only when the first address is https. A transfer that starts at http and is redirected
  // to https is checked by the system's store alone.
  if (!request.ca_file.empty() && parts.nScheme == INTERNET_SCHEME_HTTPS) {
    trusted = std::make_unique<CertificateStore>(request.ca_file);
    if (!trusted->Get()) {
      result.error = "The certificate file " + request.ca_file + " cannot be read or holds no certificate";
      result.failure = TransferFailure::kSecurity;
      Log(LogLevel::kWarning, "web", result.error + ".");
      return result;
    }
    check.trusted = trusted->Get();
    check.request = &handle;
    // Lets a root the system does not know pass WinHTTP's own check; the callback then decides
    // whether to trust the chain.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&check);
    WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(req, CheckServerBeforeSending, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  }
  if (request.follow_redirects) {
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // A negative max_redirects is taken as 0.
    DWORD most = DWORD(std::max(0L, request.max_redirects));
    WinHttpSetOption(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
  } else {
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
  }
  for (const std::string &header : request.headers) {
    const std::wstring line = Utf8ToWide(header);
    // ADD together with REPLACE puts the line in and replaces a header of the same name if one is
    // already there.
    WinHttpAddRequestHeaders(req, line.c_str(), DWORD(line.size()), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }

  // The watch: should_stop about every 100 ms, the whole-transfer bound and
  // the low-speed bound; any of them closes the request handle.
  std::atomic<std::uint64_t> received{0};
  // stopped and timed_out are set both by the watch and by the read loop; received is written by
  // the read loop and read by the watch.
  std::atomic<bool> stopped{false}, timed_out{false};
  std::mutex watch_lock;  // guards done
  std::condition_variable watch_wake;
  // done ends the watch's wait. finish sets it under watch_lock, so the wake-up cannot be missed.
  bool done = false;
  std::thread watch([&] {
    const auto start = std::chrono::steady_clock::now();
    auto window_start = start;
    std::uint64_t window_bytes = 0;
    std::unique_lock<std::mutex> lock(watch_lock);
    // wait_for returns true, ending the loop, as soon as done is set. Otherwise it times out every
    // 100 ms and runs one round of checks.
    while (!watch_wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
      const auto now = std::chrono::steady_clock::now();
      bool stop = false;
      if (request.should_stop) {
        try {
          stop = request.should_stop();
        } catch (...) {
          LogCurrentException(LogLevel::kWarning, "web", "Asking whether a transfer should stop; it stops");
          stop = true;
        }
      }
      if (stop) {
        stopped = true;
      } else if (whole_ms && now - start >= std::chrono::milliseconds(whole_ms)) {
        timed_out = true;
      } else if (request.low_speed_seconds > 0 && now - window_start >= std::chrono::seconds(request.low_speed_seconds)) {
        const std::uint64_t bytes = received.load();
        if (bytes - window_bytes < std::uint64_t(request.low_speed_bytes) * std::uint64_t(request.low_speed_seconds))
          timed_out = true;
        window_start = now;
        window_bytes = bytes;
      }
      if (stopped || timed_out) {
        // Closing the request ends the blocking WinHTTP call on the other thread. The watch then
        // returns without waiting for done, and finish still joins it.
        handle.Close();
        return;
      }
    }
  });
  // Must run before every return once the watch has started, because a std::thread that is still
  // joinable when destroyed ends the program. It wakes and joins the watch, then carries the
  // watch's flags into result.
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(watch_lock);
      done = true;
    }
    watch_wake.notify_all();
    watch.join();
    if (stopped) result.stopped = true;
    if (timed_out) result.timed_out = true;
  };

  // GET and HEAD send no body, whatever request.body holds.
  const bool has_body = request.method != "GET" && request.method != "HEAD";
  const DWORD body_size = has_body ? DWORD(request.body.size()) : 0;
  DWORD error = 0;
  // The whole body goes in the first call, with the total length equal to it, so no
  // WinHttpWriteData follows.
  bool sent = WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                 body_size ? const_cast<char *>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                                 body_size, body_size, 0) &&
              WinHttpReceiveResponse(req, nullptr);
  if (!sent) error = GetLastError();
  // A refused certificate made the send fail as a cancellation; it is reported here as a security
  // failure instead.
  if (check.refused) {
    finish();
    result.error = ErrorText(ERROR_WINHTTP_SECURE_FAILURE);
    result.failure = TransferFailure::kSecurity;
    return result;
  }
  if (sent) {
    DWORD status = 0, size = sizeof status;
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX))
      result.status = long(status);
    result.content_type = WideToUtf8(QueryText(req, WINHTTP_QUERY_CONTENT_TYPE));
    DWORD url_size = 0;
    WinHttpQueryOption(req, WINHTTP_OPTION_URL, nullptr, &url_size);
    // After redirects, WINHTTP_OPTION_URL gives the final address; the nulls at the end that the
    // byte count includes are removed.
    if (url_size) {
      std::wstring final_url(url_size / sizeof(wchar_t), L'\0');
      if (WinHttpQueryOption(req, WINHTTP_OPTION_URL, final_url.data(), &url_size)) {
        final_url.resize(url_size / sizeof(wchar_t));
        while (!final_url.empty() && final_url.back() == L'\0') final_url.pop_back();
        result.effective_url = WideToUtf8(final_url);
      }
    }
    if (request.on_header) {
      // The raw headers are passed one CRLF line at a time, status line first, then an empty call
      // marks their end. Only the final answer's headers come here.
      const std::string raw = WideToUtf8(QueryText(req, WINHTTP_QUERY_RAW_HEADERS_CRLF));
      try {
        std::size_t pos = 0;
        while (pos < raw.size()) {
          std::size_t end = raw.find("\r\n", pos);
          if (end == std::string::npos) end = raw.size();
          if (end > pos) request.on_header(std::string_view(raw).substr(pos, end - pos));
          pos = end + 2;
        }
        request.on_header("");
      } catch (...) {
        LogCurrentException(LogLevel::kWarning, "web", "Taking a transfer's header; the transfer stops");
        finish();
        result.error = "Failed writing received data";
        return result;
      }
    }
    // An announced length past the bound stops the transfer before the body.
    const std::wstring length_text = QueryText(req, WINHTTP_QUERY_CONTENT_LENGTH);
    // A Content-Length above max_bytes ends the transfer before any body is read. A missing length
    // leaves the check to the read loop.
    if (request.max_bytes && !length_text.empty() && std::wcstoull(length_text.c_str(), nullptr, 10) > request.max_bytes) {
      result.too_large = true;
      finish();
      result.error = "Maximum file size exceeded";
      return result;
    }
    if (request.method != "HEAD") {
      char buffer[16384];
      for (;;) {
        DWORD n = 0;
        // A handle closed by the watch shows here as a failed read. The last part of this function
        // then reports it as stopped or timed out, from the watch's flags.
        if (!WinHttpReadData(req, buffer, sizeof buffer, &n)) {
          error = GetLastError();
          break;
        }
        if (n == 0) break;
        // A chunk that would pass max_bytes is dropped whole, so result.bytes never exceeds the
        // bound. For example, with max_bytes 20000, after 16384 bytes a second chunk of 16384 ends
        // the transfer at 16384.
        if (request.max_bytes && result.bytes + n > request.max_bytes) {
          result.too_large = true;
          break;
        }
        result.bytes += n;
        // Feeds the watch's low-speed check.
        received = result.bytes;
        if (request.on_data) {
          // go_on stays false when on_data throws, so an exception stops the transfer just as a
          // false answer does.
          bool go_on = false;
          try {
            go_on = request.on_data(std::string_view(buffer, n));
          } catch (...) {
            LogCurrentException(LogLevel::kWarning, "web", "Taking a transfer's data; the transfer stops");
          }
          if (!go_on) {
            stopped = true;
            break;
          }
        } else {
          result.body.append(buffer, n);
        }
        // Also asked between chunks, so a fast stream does not wait up to 100 ms for the watch to
        // notice a stop.
        if (request.should_stop && request.should_stop()) {
          stopped = true;
          break;
        }
      }
    }
  }
  finish();
  // WinHTTP's own send and receive bounds count as a time-out too.
  if (error == ERROR_WINHTTP_TIMEOUT) result.timed_out = true;
  result.ok = error == 0 && !result.too_large && !result.stopped && !result.timed_out;
  if (!result.ok) {
    if (result.too_large) result.error = "Maximum file size exceeded";
    else if (result.timed_out) result.error = "Timeout was reached";
    else if (result.stopped) result.error = "Transfer stopped";
    else result.error = ErrorText(error);
    // too_large and stopped leave failure as it was; the text alone tells what happened.
    if (result.timed_out) result.failure = TransferFailure::kTimedOut;
    else if (!result.too_large && !result.stopped) result.failure = FailureOf(error);
  }
  return result;
}

}  // namespace

TransferResult Transfer(const TransferRequest &request) {
  if (!request.accept_icy || !IsPlainHttpUrl(request.url)) return TransferThroughWinHttp(request);
  PlainHttpOutcome plain = PlainHttpTransfer(request);
  if (plain.https_url.empty()) return std::move(plain.result);
  // Redirected to https://: WinHTTP goes on with what is left.
  TransferRequest rest = request;
  rest.url = plain.https_url;
  // For example, max_redirects 5 with 2 redirects already followed leaves 3.
  rest.max_redirects = std::max(0L, request.max_redirects - plain.redirects);
  // For example, timeout_ms 30000 after 31000 ms gives 1, not a negative or 0 that would mean no
  // bound, so the rest times out at once.
  if (request.timeout_ms > 0) rest.timeout_ms = std::max(1L, request.timeout_ms - plain.elapsed_ms);
  return TransferThroughWinHttp(rest);
}

// True for the first host that resolves. Empty names are skipped, and an empty list gives false.
bool AnyNameResolves(const std::vector<std::string> &hosts) {
  StartSockets();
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
