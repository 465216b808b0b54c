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

void HttpResponse::SendStream(BodyReader body_reader) {
  reader = std::move(body_reader);
  file.Reset();
  body.clear();
}

void SendJson(HttpResponse &response, int status, std::string body) {
  response.status = status;
  response.content_type = "application/json; charset=utf-8";
  response.SetHeader("Connection", "close");
  response.SetHeader("Cache-Control", "no-cache");
  response.body = std::move(body);
  response.file.Reset();
  response.reader = nullptr;
}

}  // namespace zavora
