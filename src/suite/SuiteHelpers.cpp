/*
 * Holds stateless helpers for the suite: secret masking and scrubbing, UTF-8-aware capping, phone
 * normalisation, URL and XML escaping, the machine identifier, service addresses read from the
 * environment, file hashing, and wrappers around processes and web requests. Scrubbing runs in
 * layers. ScrubSecret scans the text and, at each position that could begin a match, asks
 * EncodedSecretEnd to follow the secret byte by byte. EncodedSecretEnd relies on
 * EncodedByteLengths for every encoded length a byte may take at a position, and a matched span is
 * replaced by SecretMask. The only static state is ServiceCaFile's once-only warning flag.
 */
#include "suite/SuiteHelpers.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"
#include "outside/Process.hpp"
#include "suite/SuiteConstants.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace zavora {

namespace {

// The mask shows no more than the last 4 characters, and those only of a
// secret long enough that they give little away.
constexpr std::string_view kMaskStars = "********";
// With these values a 15-code-point secret shows only the stars, and a 16-code-point one shows the
// stars and its last 4 code points.
constexpr std::size_t kMaskTail = 4;
constexpr std::size_t kMaskTailFrom = 16;

// Byte offsets at which UTF-8 code points start (invalid bytes count alone).
std::vector<size_t> CodePointStarts(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a sequence and are skipped, but position 0 always counts.
  // For example, "éa" (C3 A9 61) gives starts {0, 2}.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
  return starts;
}

// The lengths that byte `b` of a secret may take at text[at] in the forms an
// echo of a request may carry it: as it is, percent-encoded (either case of
// hex; "+" for a space), JSON-escaped, or as an XML reference. Empty when
// none of them is there; two when the byte as it is and an escape both
// begin there ("&" and "&amp;").
std::vector<std::size_t> EncodedByteLengths(std::string_view text, std::size_t at, unsigned char b) {
  std::vector<std::size_t> lengths;
  if (at >= text.size()) return lengths;
  const std::string_view rest = text.substr(at);
  auto hex_pair_is_b = [&](std::size_t pos) {
    // Two hex digits must follow pos, otherwise there is no pair.
    if (pos + 1 >= rest.size()) return false;
    const int high = HexDigitValue(rest[pos]), low = HexDigitValue(rest[pos + 1]);
    return high >= 0 && low >= 0 && high * 16 + low == b;
  };
  if (static_cast<unsigned char>(rest[0]) == b) lengths.push_back(1);
  // A byte such as '/' (0x2F) matches "%2F" or "%2f": high 2 and low 15 give 47, so this form has
  // length 3.
  if (rest[0] == '%' && hex_pair_is_b(1)) lengths.push_back(3);
  if (rest[0] == '+' && b == ' ') lengths.push_back(1);
  if (rest[0] == '\\' && rest.size() > 1) {
    // Only '/', '"' and '\' are matched as a backslash followed by the byte itself.
    if (static_cast<unsigned char>(rest[1]) == b && (b == '/' || b == '"' || b == '\\')) lengths.push_back(2);
    if (b < 0x80 && rest.size() >= 6 && (rest[1] == 'u' || rest[1] == 'U') && rest.substr(2, 2) == "00" &&
        hex_pair_is_b(4))
      lengths.push_back(6);
  }
  if (rest[0] == '&') {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto &[name, character] : kNamed)
      if (b == static_cast<unsigned char>(character) && StartsWithIgnoreCase(rest, name)) lengths.push_back(name.size());
    // Numeric references: "&#47;" reads decimal 4, 7 to 47, finds ';' at 4 and gives length 5.
    // "&#x2f;" starts at 3, gives 47, finds ';' at 5 and gives length 6.
    if (b < 0x80 && rest.size() > 3 && rest[1] == '#') {
      const bool hex = rest[2] == 'x' || rest[2] == 'X';
      std::size_t pos = hex ? 3 : 2;
      unsigned value = 0;
      std::size_t digits = 0;
      // At most 8 digits are read, which bounds the value, and the reference must end in ';'.
      for (; pos < rest.size() && digits < 8; ++pos, ++digits) {
        const int digit = hex ? HexDigitValue(rest[pos]) : (rest[pos] >= '0' && rest[pos] <= '9' ? rest[pos] - '0' : -1);
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + unsigned(digit);
      }
      if (digits > 0 && pos < rest.size() && rest[pos] == ';' && value == b) lengths.push_back(pos + 1);
    }
  }
  return lengths;
}

// Where a written form of `secret` that begins at text[at] ends; nullopt
// when none begins there. Every way of reading each byte is followed, so a
// "&" as it is does not hide a "&amp;".
std::optional<std::size_t> EncodedSecretEnd(std::string_view text, std::size_t at, std::string_view secret) {
  // ends holds every text position reachable after matching the secret's bytes so far, starting
  // with `at` alone.
  std::vector<std::size_t> ends{at};
  for (char c : secret) {
    std::vector<std::size_t> next;
    for (std::size_t end : ends)
      for (std::size_t length : EncodedByteLengths(text, end, static_cast<unsigned char>(c)))
        if (std::find(next.begin(), next.end(), end + length) == next.end()) next.push_back(end + length);
    // If no form of the current byte begins at any reachable position, there is no match at `at`.
    if (next.empty()) return std::nullopt;
    ends = std::move(next);
  }
  // For secret "a&b" in "a&amp;b", the ends go {1}, then {2, 6}, then only 6 continues with 'b' to
  // give {7}. When several readings succeed, the longest span wins.
  return *std::max_element(ends.begin(), ends.end());
}

std::string WithoutTrailingSeparator(std::string address) {
  // Only one trailing separator is removed, so "x//" becomes "x/".
  if (!address.empty() && (address.back() == '/' || address.back() == '\\')) address.pop_back();
  return address;
}

}  // namespace

bool IsSignInMember(std::string_view name) noexcept { return StartsWithIgnoreCase(name, suite::kSignInMemberPrefix); }

json::object WithoutSignInMembers(json::object object) {
  for (auto it = object.begin(); it != object.end();) {
    // stable_erase keeps the remaining members in order and returns the next iterator, so the loop
    // steps forward only when nothing was erased.
    if (IsSignInMember(it->key())) it = object.stable_erase(it);
    else ++it;
  }
  return object;
}

std::string TextCappedAt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[max_bytes] is the first byte dropped. For "aé" (61 C3 A9) capped at 2, it is the
  // continuation byte A9, so end backs up to 1 and gives "a".
  std::size_t end = max_bytes;
  // Back to the start of the sequence the cut would split (at most 3 steps
  // for UTF-8; invalid bytes are cut where they are).
  for (std::size_t steps = 0; end > 0 && steps < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++steps)
    --end;
  // If three steps still land on a continuation byte, the run is not valid UTF-8 and the cut falls
  // back to max_bytes.
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = max_bytes;
  return std::string(text.substr(0, end));
}

std::string SecretMask(std::string_view secret) {
  std::string_view text = TrimView(secret);
  if (text.empty()) return "";
  std::vector<size_t> starts = CodePointStarts(text);
  // Length is counted in code points, so a 16-byte secret of 8 two-byte characters still shows no
  // tail.
  if (starts.size() < kMaskTailFrom) return std::string(kMaskStars);
  // The tail starts at the fourth-last code point, so multi-byte characters are kept whole.
  return std::string(kMaskStars) + std::string(text.substr(starts[starts.size() - kMaskTail]));
}

std::string ScrubSecret(std::string_view text, std::string_view secret) {
  secret = TrimView(secret);
  if (secret.empty()) return std::string(text);
  const std::string mask = SecretMask(secret);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Every written form begins with the first byte itself or an escape.
  auto may_begin = [&](char c) { return c == secret[0] || c == '%' || c == '+' || c == '\\' || c == '&'; };
  while (i < text.size()) {
    if (!may_begin(text[i])) {
      out += text[i++];
    } else if (std::optional<std::size_t> end = EncodedSecretEnd(text, i, secret)) {
      out += mask;
      i = *end;
    } else {
      // A position that looked promising but did not match is copied one byte at a time, and the
      // next position is tried.
      out += text[i++];
    }
  }
  return out;
}

void ScrubSecret(json::value &value, std::string_view secret) {
  if (TrimView(secret).empty()) return;
  if (value.is_string()) {
    value = ScrubSecret(std::string_view(value.get_string()), secret);
  } else if (value.is_array()) {
    for (json::value &element : value.get_array()) ScrubSecret(element, secret);
  } else if (value.is_object()) {
    // A fresh object is built because member names are scrubbed too. If two names scrub to the
    // same text, the later member's value is the one kept.
    json::object scrubbed;
    for (auto &member : value.get_object()) {
      ScrubSecret(member.value(), secret);
      scrubbed[ScrubSecret(std::string_view(member.key()), secret)] = std::move(member.value());
    }
    value = std::move(scrubbed);
  }
}

std::string NormalisePhone(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  // Text with no digits, such as "n/a", gives "" rather than a bare "+".
  if (digits.empty()) return "";
  // Separators are already gone here, so "0712 345 678" reaches this check as the 10 digits
  // "0712345678".
  if (digits.size() == 10 && digits[0] == '0') return "+254" + digits.substr(1);
  if (digits.size() == 12 && StartsWith(digits, "254")) return "+" + digits;
  if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1')) return "+254" + digits;
  // Anything else is only prefixed, for example "44 20 7946" becomes "+44207946".
  return "+" + digits;
}

std::string EncodeUrlComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case, every byte escaped, triples the length.
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (keep) {
      out += c;
    } else {
      out += '%';
      // High nibble first: a space (0x20) becomes "%20" and byte 0xE9 becomes "%E9".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

bool IsOpenableWebAddress(std::string_view url) noexcept {
  if (!StartsWithIgnoreCase(url, "https://") && !StartsWithIgnoreCase(url, "http://")) return false;
  for (char c : url) {
    // The unsigned cast keeps bytes at or above 0x80 from reading as negative and being rejected
    // as controls.
    if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '$' || c == '\'' || c == '`') return false;
  }
  return true;
}

std::string EscapeXml(std::string_view text) {
  std::string out(text);
  // "&" is replaced first, so the ampersands introduced by later replacements are not escaped
  // again: "<" becomes "&lt;", not "&amp;lt;".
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
  // The first 12 hex digits are 48 bits of the digest, and the same five fields always give the
  // same identifier.
  return "ZVM-" + UpperAscii(Sha256Hex(text).substr(0, 12));
}

std::string EnvironmentValue(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

std::string SystemHostName() {
  char name[256] = {};
  // The zero-filled buffer and size minus one leave a terminating NUL even if the name is
  // truncated.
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
  // Trimming first means a variable holding only blanks counts as unset.
  if (!configured.empty()) return WithoutTrailingSeparator(configured);
  return std::string(suite::kBuiltInVendorBase);
}

std::string VendorBaseAddress() {
  std::string configured = Trim(EnvironmentValue(suite::kVendorBaseVariable));
  if (!configured.empty()) return WithoutTrailingSeparator(configured);
  // The fallback has its own environment override, ZAVORA_BUILTIN_API_BASE, so two variables are
  // checked in turn.
  return BuiltInVendorBaseAddress();
}

std::string ServiceCaFile() {
  std::string file = Trim(EnvironmentValue(suite::kServiceCaFileVariable));
  if (!file.empty()) {
    // A file that cannot be read fails every https call; said once, so the
    // "Could not connect" that follows has its reason in the log.
    static std::once_flag warned;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || !std::ifstream(file).good())
      std::call_once(warned, [&] {
        Log(LogLevel::kWarning, "web",
            std::string(suite::kServiceCaFileVariable) + " names " + file +
                ", which cannot be read: calls to the service over https will fail");
      });
  }
  return file;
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
      // A read interrupted by a signal is retried instead of ending the hash early.
      if (n < 0 && errno == EINTR) continue;
      // A read error partway through gives "" rather than a digest of part of the file.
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
  // A program that never started, timed out or exited non-zero all count as failure, and the
  // trimmed output is kept in every case.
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
  // The CA file is read from the environment on each request, so a change to the variable applies
  // to the next call.
  request.ca_file = ServiceCaFile();
  return SendWebRequest(std::move(request));
}

WebReply SuiteJsonRequest(std::string_view method, const std::string &url, std::string body,
                          std::function<bool()> should_stop) {
  WebReply reply = SuiteWebRequest(method, url, std::move(body), "application/json", "application/json", {},
                                   std::move(should_stop));
  // A reply with an empty body fails even if the request itself succeeded.
  if (reply.body.empty()) reply.success = false;
  return reply;
}

}  // namespace zavora
