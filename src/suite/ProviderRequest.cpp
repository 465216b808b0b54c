/*
 * Checks and sends requests to messaging and payment providers. ProviderAddress can move an
 * address onto a base taken from the environment, keeping its path and query.
 * IsSafeProviderAddress decides whether an address may carry keys. SendProviderRequest runs that
 * check first and only then builds a WebRequest with redirects turned off. SplitUrl is the shared
 * parser under both the address rewrite and the check.
 */
#include "suite/ProviderRequest.hpp"

#include "common/Text.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

namespace zavora {

namespace {

struct SplitAddress {
  std::string scheme;     // lower case, without "://"
  std::string authority;  // as written
  std::string rest;       // path, query and fragment, from the first "/", "?" or "#"
};

std::optional<SplitAddress> SplitUrl(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  SplitAddress parts;
  parts.scheme = LowerAscii(url.substr(0, colon));
  std::string_view after = url.substr(colon + 3);
  size_t end = after.find_first_of("/?#");
  parts.authority = std::string(after.substr(0, end));
  if (end != std::string_view::npos) parts.rest = std::string(after.substr(end));
  return parts;
}

// The host of an authority without userinfo: "[::1]:8080" gives "::1".
std::string HostOf(std::string_view authority) {
  // A bracketed host is returned without its brackets and is not lower-cased; a missing "]" gives
  // "", which the caller refuses.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string() : std::string(authority.substr(1, close - 1));
  }
  // Takes everything before the first colon, lower-cased, so the port is dropped.
  return LowerAscii(authority.substr(0, authority.find(':')));
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.x.y.z in dotted decimal.
  std::vector<std::string> parts = Split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string &part : parts) {
    auto value = ParseInt(part);
    if (part.empty() || part.size() > 3 || !value || *value < 0 || *value > 255) return false;
  }
  return true;
}

}  // namespace

std::string ProviderAddress(std::string_view address) {
  std::string base = Trim(EnvironmentValue(suite::kProviderBaseVariable));
  // Without the variable the address is used as given.
  if (base.empty()) return std::string(address);
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::optional<SplitAddress> parts = SplitUrl(address);
  if (!parts) return std::string(address);
  return base + parts->rest;
}

bool IsSafeProviderAddress(std::string_view url) {
  // Bytes at or below 32 (control characters and the blank) and backslashes refuse the whole
  // address before it is parsed; bytes above 127 are let through here.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 32 || c == '\\') return false;
  std::optional<SplitAddress> parts = SplitUrl(url);
  // Any "@" in the authority is taken as userinfo and refuses the address.
  if (!parts || parts->authority.empty() || Contains(parts->authority, "@")) return false;
  std::string host = HostOf(parts->authority);
  if (host.empty()) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && IsLoopbackHost(host);
}

ProviderReply SendProviderRequest(std::string_view method, const std::string &url, std::string body,
                                  std::string_view content_type, std::string_view accept,
                                  const std::vector<std::string> &extra_headers,
                                  std::chrono::milliseconds time_limit) {
  ProviderReply reply;
  // Returns with success false and status 0 and sends nothing; refused_address is the only way to
  // tell this case apart.
  if (!IsSafeProviderAddress(url)) {
    reply.refused_address = true;
    return reply;
  }
  WebRequest request;
  request.method = std::string(method);
  request.url = url;
  request.body = std::move(body);
  request.content_type = std::string(content_type);
  request.accept = std::string(accept);
  request.extra_headers = extra_headers;
  request.user_agent = SuiteUserAgent();
  // With redirects off, key headers stay with the checked host, and a 3xx comes back as the reply.
  request.follow_redirects = false;
  request.time_limit = time_limit;
  WebReply web = SendWebRequest(std::move(request));
  reply.success = web.success;
  reply.timed_out = web.timed_out;
  reply.status = web.status;
  reply.body = std::move(web.body);
  return reply;
}

}  // namespace zavora
