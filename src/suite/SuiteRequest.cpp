#include "suite/SuiteRequest.hpp"

#include "common/Text.hpp"

#include "common/Url.hpp"

namespace zavora {

std::string SuiteRequest::Query(std::string_view name) const { return QueryParamRaw(query_, name); }

const json::object &SuiteRequest::Body() {
  if (!body_) body_ = ParseObjectOrEmpty(raw_body_);
  return *body_;
}

void AddSuiteRoute(RouteTable &routes, std::string method, std::string path, Permission permission,
                   SuiteHandler handler) {
  routes.Add(std::move(method), std::move(path), permission,
             [handler = std::move(handler)](const HttpRequest &request, HttpResponse &response) {
               const std::string method = UpperAscii(request.method);
               SuiteRequest suite_request(method, request.path, request.query, request.body);
               suite_request.SetRemoteAddress(request.remote_address);
               SuiteReply reply;
               handler(suite_request, reply);
               response.status = reply.status;
               response.content_type = std::move(reply.content_type);
               response.SetHeader("Connection", "close");
               response.SetHeader("Cache-Control", "no-cache");
               for (const auto &[name, value] : reply.headers) response.SetHeader(name, value);
               response.body = std::move(reply.body);
             });
}

}  // namespace zavora
