#pragma once

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"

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

// One request as the suite's routes see it. Lives on the connection thread
// for the duration of the request; not shared.
class SuiteRequest {
 public:
  // `method` upper case, `path` without the query, `query` raw (not
  // percent-decoded), `body` raw. The texts must outlive this object.
  SuiteRequest(const std::string &method, const std::string &path, const std::string &query,
               const std::string &body) noexcept
      : method_(method), path_(path), query_(query), raw_body_(body) {}

  const std::string &Method() const noexcept { return method_; }
  const std::string &Path() const noexcept { return path_; }
  const std::string &RawQuery() const noexcept { return query_; }
  const std::string &RawBody() const noexcept { return raw_body_; }
  // The client's IP address ("" for a request made in process).
  const std::string &RemoteAddress() const noexcept { return remote_address_; }
  void SetRemoteAddress(std::string address) { remote_address_ = std::move(address); }

  // A query value by name (case ignored, first pair wins), not
  // percent-decoded; "" when absent.
  std::string Query(std::string_view name) const;
  // The body as a JSON object, parsed on first use: text that is blank, not
  // JSON or not an object gives an empty object, never an error.
  const json::object &Body();

 private:
  const std::string &method_;
  const std::string &path_;
  const std::string &query_;
  const std::string &raw_body_;
  std::string remote_address_;
  std::optional<json::object> body_;
};

using SuiteHandler = std::function<void(SuiteRequest &, SuiteReply &)>;

// Adds a suite route to the engine's table: the handler sees the request as a
// SuiteRequest (method upper case, raw query and body) and its reply is sent
// as SuiteReply says.
void AddSuiteRoute(RouteTable &routes, std::string method, std::string path, Permission permission,
                   SuiteHandler handler);

}  // namespace zavora
