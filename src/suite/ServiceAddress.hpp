#pragma once

#include <string>
#include <string_view>

// Where the calls to the maker's service go (cloud backup, team sync, update
// manifests, support tickets and error reports). A shop that runs its own
// service names it in the `cloudServiceUrl` integration setting; the
// ZAVORA_API_BASE variable still wins for the calls it has always covered.
namespace zavora {

enum class ServiceAddressSource { kEnvironment, kSetting, kBuiltIn };

struct ServiceAddress {
  std::string base;   // calls go to base + path; no trailing "/" or "\"
  // The address as it was given, blanks around removed (and a user name and
  // password, which only the environment's address may hold, left out).
  std::string shown;
  ServiceAddressSource source = ServiceAddressSource::kBuiltIn;
};

// "environment", "setting" or "built-in".
std::string_view ServiceAddressSourceName(ServiceAddressSource source) noexcept;

// The first that is not blank of: `environment` (the value of ZAVORA_API_BASE,
// one trailing separator removed; give "" for calls it does not cover), the
// `setting` (every trailing "/" removed) and `built_in`.
ServiceAddress ChooseServiceAddress(std::string_view environment, std::string_view setting,
                                    std::string_view built_in);

// "" when `url` may be stored as `cloudServiceUrl` (a blank one clears it);
// otherwise the sentence that tells the user why not. An address is http or
// https with a host, an optional port and path, and nothing else: no user
// name or password, no query or fragment, no blanks, quotes or characters
// outside ASCII.
std::string CloudServiceUrlProblem(std::string_view url);

}  // namespace zavora
