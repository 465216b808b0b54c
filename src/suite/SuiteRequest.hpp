#pragma once

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "common/Text.hpp"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zavora {

// What a suite route answers: status, content type, body and any headers of
// its own, sent as they stand with "Connection: close" and "Cache-Control:
// no-cache".
struct SuiteReply {
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  int status = 200;
  HttpHeaders headers;  // besides the content type and the two above

  // A JSON answer (the content type stays JSON).
  void Json(int status_code, std::string json_text) {
    content_type = "application/json; charset=utf-8";
    status = status_code;
    body = std::move(json_text);
  }
  // The failure envelope (ErrorJson) with its status.
  void Error(int status_code, std::string_view message, std::initializer_list<ErrorFlag> flags = {}) {
    Json(status_code, ErrorJson(message, flags));
  }
};

// The server's request as the suite's routes see it: the HttpRequest itself
// (no copy of its parts) with the method raised to upper case and the body
// parsed once. Lives on the connection thread for the duration of the
// request; not shared.
class SuiteRequest {
 public:
  // `request` must outlive this object.
  explicit SuiteRequest(const HttpRequest &request) : request_(request), method_(UpperAscii(request.method)) {}

  const std::string &Method() const noexcept { return method_; }
  const std::string &Path() const noexcept { return request_.path; }
  const std::string &RawQuery() const noexcept { return request_.query; }
  const std::string &RawBody() const noexcept { return request_.body; }
  // The client's IP address ("" for a request made in process).
  const std::string &RemoteAddress() const noexcept { return request_.remote_address; }

  // A query value by name, percent-decoded as every route reads the query
  // (QueryParam); "" when absent.
  std::string Query(std::string_view name) const;
  // The body as a JSON object, parsed on first use: text that is blank, not
  // JSON or not an object gives an empty object, never an error.
  const json::object &Body();

 private:
  const HttpRequest &request_;
  std::string method_;
  std::optional<json::object> body_;
};

using SuiteHandler = std::function<void(SuiteRequest &, SuiteReply &)>;

// Adds a suite route to the engine's table: the handler sees the request as a
// SuiteRequest (method upper case, decoded query values, raw body) and its reply is sent
// as SuiteReply says.
void AddSuiteRoute(RouteTable &routes, std::string method, std::string path, Permission permission,
                   SuiteHandler handler);

}  // namespace zavora
