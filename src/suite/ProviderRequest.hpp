#pragma once

#include "outside/WebRequest.hpp"

#include <string>
#include <string_view>
#include <vector>

// Calls to the merchant's messaging and payment providers. They carry the
// merchant's keys, so they are made more strictly than other suite web
// requests: never over plain http except to this computer, and never
// following a redirect (a key header must not reach another host).
namespace zavora {

// The address with its scheme and host (and port) replaced by
// ZAVORA_PROVIDER_BASE when that is set and not empty; the path and query
// stay. Unchanged otherwise.
std::string ProviderAddress(std::string_view address);

// https to any host, or http to a loopback host (127.0.0.0/8, "localhost",
// [::1]); nothing else. Userinfo in the authority is refused too.
bool IsSafeProviderAddress(std::string_view url);

struct ProviderReply {
  // The address failed IsSafeProviderAddress: nothing was sent.
  bool refused_address = false;
  bool success = false;    // an exchange took place (see WebReply)
  bool timed_out = false;  // the request may have been acted on
  long status = 0;
  std::string body;
  // success and a 2xx status. Redirects are not followed, so a 3xx answer
  // means the message or payment did not reach the provider's service.
  bool Accepted() const noexcept { return success && status >= 200 && status <= 299; }
};

// The suite web request (16 s, the suite's User-Agent) without redirects,
// after the address check. `url` is used as given: callers pass it through
// ProviderAddress where the base variable applies.
ProviderReply SendProviderRequest(std::string_view method, const std::string &url, std::string body,
                                  std::string_view content_type, std::string_view accept,
                                  const std::vector<std::string> &extra_headers = {},
                                  std::chrono::milliseconds time_limit = kWebRequestTimeLimit);

// The answer for an address that IsSafeProviderAddress refuses.
inline constexpr std::string_view kUnsafeProviderAddress =
    "The provider address must begin with https:// (plain http only to this computer).";

}  // namespace zavora
