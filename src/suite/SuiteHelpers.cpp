#include "suite/SuiteHelpers.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"
#include "outside/Process.hpp"
#include "suite/SuiteConstants.hpp"

#include <cstdlib>
#include <unistd.h>

namespace zavora {

namespace {

// Byte offsets at which UTF-8 code points start (invalid bytes count alone).
std::vector<size_t> CodePointStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
  return starts;
}

std::string WithoutTrailingSeparator(std::string address) {
  if (!address.empty() && (address.back() == '/' || address.back() == '\\')) address.pop_back();
  return address;
}

}  // namespace

bool IsSignInMember(std::string_view name) noexcept { return StartsWithIgnoreCase(name, suite::kSignInMemberPrefix); }

json::object WithoutSignInMembers(json::object object) {
  for (auto it = object.begin(); it != object.end();) {
    if (IsSignInMember(it->key())) it = object.stable_erase(it);
    else ++it;
  }
  return object;
}

std::string SecretMask(std::string_view secret) {
  std::string_view text = TrimView(secret);
  if (text.empty()) return "";
  std::vector<size_t> starts = CodePointStarts(text);
  if (starts.size() <= 8) return "********";
  std::string head(text.substr(0, starts[5]));
  std::string tail(text.substr(starts[starts.size() - 4]));
  return head + "..." + tail;
}

std::string NormalisePhone(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return "";
  if (digits.size() == 10 && digits[0] == '0') return "+254" + digits.substr(1);
  if (digits.size() == 12 && StartsWith(digits, "254")) return "+" + digits;
  if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1')) return "+254" + digits;
  return "+" + digits;
}

std::string EncodeUrlComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

bool IsOpenableWebAddress(std::string_view url) noexcept {
  if (!StartsWithIgnoreCase(url, "https://") && !StartsWithIgnoreCase(url, "http://")) return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '$' || c == '\'' || c == '`') return false;
  }
  return true;
}

std::string EscapeXml(std::string_view text) {
  std::string out(text);
  out = ReplaceAll(std::move(out), "&", "&amp;");
  out = ReplaceAll(std::move(out), "<", "&lt;");
  out = ReplaceAll(std::move(out), ">", "&gt;");
  out = ReplaceAll(std::move(out), "\"", "&quot;");
  out = ReplaceAll(std::move(out), "'", "&apos;");
  return out;
}

std::string MachineIdentifier(std::string_view computer_name, std::string_view host_name, std::string_view user,
                              std::string_view user_name, std::string_view app_dir) {
  std::string text = "ZAVORA_HW|";
  text += computer_name;
  text += '|';
  text += host_name;
  text += '|';
  text += user;
  text += '|';
  text += user_name;
  text += '|';
  text += app_dir;
  return "ZVM-" + UpperAscii(Sha256Hex(text).substr(0, 12));
}

std::string EnvironmentValue(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

std::string SystemHostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::string MachineIdentifierFromEnvironment(std::string_view app_dir) {
  std::string host = EnvironmentValue("HOSTNAME");
  if (host.empty()) host = SystemHostName();
  return MachineIdentifier(EnvironmentValue("COMPUTERNAME"), host, EnvironmentValue("USER"),
                           EnvironmentValue("USERNAME"), app_dir);
}

std::string BuiltInVendorBaseAddress() {
  std::string configured = Trim(EnvironmentValue(suite::kBuiltInVendorBaseVariable));
  if (!configured.empty()) return WithoutTrailingSeparator(configured);
  return std::string(suite::kBuiltInVendorBase);
}

std::string VendorBaseAddress() {
  std::string configured = Trim(EnvironmentValue(suite::kVendorBaseVariable));
  if (!configured.empty()) return WithoutTrailingSeparator(configured);
  return BuiltInVendorBaseAddress();
}

std::string SuiteUserAgent() {
  return std::string(suite::kUserAgentProduct) + std::string(suite::kSuiteVersion) + " (" +
         std::string(suite::kPlatformTag) + ")";
}

std::string FileSha256Hex(const std::filesystem::path &path) {
  auto fd = OpenForReading(path);
  if (!fd) return "";
  try {
    DigestContext context(DigestAlgorithm::kSha256);
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd->Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "";
      if (n == 0) break;
      context.Update(std::string_view(buf, size_t(n)));
    }
    return HexEncode(context.Final());
  } catch (const CryptoError &) {
    return "";
  }
}

SuiteProcessResult RunSuiteProcess(const std::vector<std::string> &argv, std::chrono::milliseconds time_limit) {
  // "No limit" is a very long one: the runner always needs a bound.
  if (time_limit.count() <= 0) time_limit = std::chrono::hours(24 * 365);
  ProcessResult run = RunProcess(argv, time_limit);
  SuiteProcessResult result;
  result.output = Trim(run.output);
  result.success = run.started && !run.timed_out && run.exit_code == 0;
  return result;
}

WebReply SuiteWebRequest(std::string_view method, const std::string &url, std::string body,
                         std::string_view content_type, std::string_view accept,
                         const std::vector<std::string> &extra_headers, std::function<bool()> should_stop) {
  WebRequest request;
  request.method = std::string(method);
  request.url = url;
  request.body = std::move(body);
  request.content_type = std::string(content_type);
  request.accept = std::string(accept);
  request.extra_headers = extra_headers;
  request.user_agent = SuiteUserAgent();
  request.should_stop = std::move(should_stop);
  return SendWebRequest(std::move(request));
}

WebReply SuiteJsonRequest(std::string_view method, const std::string &url, std::string body,
                          std::function<bool()> should_stop) {
  WebReply reply = SuiteWebRequest(method, url, std::move(body), "application/json", "application/json", {},
                                   std::move(should_stop));
  if (reply.body.empty()) reply.success = false;
  return reply;
}

}  // namespace zavora
