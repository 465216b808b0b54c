#include "common/HttpMessage.hpp"

#include "common/Text.hpp"

namespace zavora {

std::string HttpRequest::Header(std::string_view name) const {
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

void SendJson(HttpResponse &response, int status, std::string body) {
  response.status = status;
  response.content_type = "application/json; charset=utf-8";
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", "no-cache");
  response.body = std::move(body);
  response.file.Reset();
}

std::string ErrorJson(std::string_view message, std::initializer_list<ErrorFlag> flags, std::string_view trailing) {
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

}  // namespace zavora
