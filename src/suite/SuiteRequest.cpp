/*
 * Adapts the engine's routes to suite handlers: each request is wrapped in a SuiteRequest, the
 * handler fills a fresh SuiteReply, and the reply's status, content type, headers and body are
 * then copied onto the HttpResponse.
 */
#include "suite/SuiteRequest.hpp"

#include "common/Url.hpp"

namespace zavora {

std::string SuiteRequest::Query(std::string_view name) const { return QueryParam(request_.query, name); }

const json::object &SuiteRequest::Body() {
  // The body is parsed at most once per request; later calls return the cached object, even when
  // parsing gave an empty one.
  if (!body_) body_ = ParseObjectOrEmpty(request_.body);
  return *body_;
}

void AddSuiteRoute(RouteTable &routes, std::string method, std::string path, Permission permission,
                   SuiteHandler handler) {
  routes.Add(std::move(method), std::move(path), permission,
             [handler = std::move(handler)](const HttpRequest &request, HttpResponse &response) {
               // The SuiteRequest refers to `request`, which lives only for this call, so a
               // handler must not keep either after it returns.
               SuiteRequest suite_request(request);
               SuiteReply reply;
               handler(suite_request, reply);
               response.status = reply.status;
               response.content_type = std::move(reply.content_type);
               response.SetHeader("Connection", "close");
               response.SetHeader("Cache-Control", "no-cache");
               // The handler's own headers are set after the two fixed ones.
               for (const auto &[name, value] : reply.headers) response.SetHeader(name, value);
               response.body = std::move(reply.body);
             });
}

}  // namespace zavora
