/*
 * Picks the base address for calls to the maker's service and checks an address that a user wants
 * to store. ChooseServiceAddress takes the first non-blank of the environment value, the setting
 * and the built-in address, and records which one won. It also keeps a display form with any user
 * name and password left out. CloudServiceUrlProblem checks a candidate setting in a fixed order
 * and returns the sentence for the first problem it finds, or "" when the address may be stored.
 */
#include "suite/ServiceAddress.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

constexpr std::size_t kMaxAddressLength = 2048;

constexpr std::string_view kNeedsScheme =
    "Enter the Zavora Cloud address with http:// or https:// in front, for example https://cloud.example.com.";
constexpr std::string_view kTooLong = "The Zavora Cloud address is too long.";
constexpr std::string_view kBadCharacter =
    "The Zavora Cloud address holds a blank or a character that web addresses cannot have.";
constexpr std::string_view kNoCredentials =
    "Leave the user name and password out of the Zavora Cloud address: the service knows this computer by its "
    "own codes.";
constexpr std::string_view kNoQuery = "The Zavora Cloud address cannot have a query (?) or a fragment (#).";
constexpr std::string_view kNeedsHost =
    "The Zavora Cloud address needs a host name, for example https://cloud.example.com.";
constexpr std::string_view kBadPort = "The port of the Zavora Cloud address must be a number from 1 to 65535.";

// Allows printable ASCII only, without quotes, backtick, dollar, angle brackets, backslash,
// braces, bar and caret.
bool IsAddressCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("\"'`$<>\\{}|^").find(char(c)) == std::string_view::npos;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// At most five digits keeps value below 100000, so it cannot overflow, and the range check then
// refuses "0" and "65536".
bool IsValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The address without a user name and password, which a screen must not show.
std::string WithoutUserInfo(std::string address) {
  std::size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  std::size_t start = scheme + 3;
  std::size_t end = address.find_first_of("/?#", start);
  std::size_t at = address.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  // An "@" found before the authority starts is not userinfo.
  if (at == std::string::npos || at < start) return address;
  address.erase(start, at + 1 - start);
  return address;
}

}  // namespace

std::string_view ServiceAddressSourceName(ServiceAddressSource source) noexcept {
  switch (source) {
    case ServiceAddressSource::kEnvironment: return "environment";
    case ServiceAddressSource::kSetting: return "setting";
    case ServiceAddressSource::kBuiltIn: break;
  }
  return "built-in";
}

ServiceAddress ChooseServiceAddress(std::string_view environment, std::string_view setting,
                                    std::string_view built_in) {
  ServiceAddress address;
  if (std::string value = Trim(environment); !value.empty()) {
    address.shown = WithoutUserInfo(value);
    if (value.back() == '/' || value.back() == '\\') value.pop_back();
    address.base = std::move(value);
    address.source = ServiceAddressSource::kEnvironment;
  } else if (value = Trim(setting); !value.empty()) {
    // A setting that CloudServiceUrlProblem accepts has no "@" in its authority, so its display
    // form is kept without stripping.
    address.shown = value;
    while (!value.empty() && value.back() == '/') value.pop_back();
    address.base = std::move(value);
    address.source = ServiceAddressSource::kSetting;
  } else {
    // The built-in value may be blank too, which leaves the base empty.
    address.base = Trim(built_in);
    address.shown = WithoutUserInfo(address.base);
    if (!address.base.empty() && (address.base.back() == '/' || address.base.back() == '\\'))
      address.base.pop_back();
  }
  return address;
}

std::string CloudServiceUrlProblem(std::string_view url) {
  const std::string text = Trim(url);
  // A blank address is not a problem: storing it clears the setting.
  if (text.empty()) return "";
  if (text.size() > kMaxAddressLength) return std::string(kTooLong);
  std::size_t scheme_end = 0;
  // The scheme is matched in any letter case, and scheme_end is the length of the matched prefix.
  if (StartsWithIgnoreCase(text, "https://")) scheme_end = 8;
  else if (StartsWithIgnoreCase(text, "http://")) scheme_end = 7;
  else return std::string(kNeedsScheme);
  for (char c : text)
    if (!IsAddressCharacter(static_cast<unsigned char>(c))) return std::string(kBadCharacter);
  if (text.find_first_of("?#") != std::string::npos) return std::string(kNoQuery);

  std::string_view authority = std::string_view(text).substr(scheme_end);
  // The authority ends at the first "/" or at the end of the text, since "?" and "#" were already
  // refused.
  authority = authority.substr(0, authority.find('/'));
  if (authority.find('@') != std::string_view::npos) return std::string(kNoCredentials);

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    // A missing "]" or an empty pair "[]" counts as no host.
    if (close == std::string_view::npos || close == 1) return std::string(kNeedsHost);
    for (char c : host.substr(1, close - 1))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return std::string(kNeedsHost);
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty()) {
      // Only ":" and a port may follow "]", so "[::1]x" is refused as having no host.
      if (rest.front() != ':') return std::string(kNeedsHost);
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    // Splits at the first colon: "h.com:8080" gives host "h.com" and port "8080", and a second
    // colon lands in the port, which then fails.
    std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      has_port = true;
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) return std::string(kNeedsHost);
    for (char c : host)
      if (!IsHostCharacter(c)) return std::string(kNeedsHost);
  }
  // A colon with nothing after it, as in "h.com:", sets has_port with an empty port and is
  // refused.
  if (has_port && !IsValidPort(port)) return std::string(kBadPort);
  return "";
}

}  // namespace zavora
