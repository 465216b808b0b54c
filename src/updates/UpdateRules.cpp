#include "updates/UpdateRules.hpp"

#include "common/Text.hpp"

#include <array>
#include <cstdint>

namespace zavora {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The number a version part starts with; 0 when it starts with no digit.
std::uint64_t PartValue(std::string_view part) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < part.size() && IsDigit(part[i]) && i < 18; ++i) value = value * 10 + unsigned(part[i] - '0');
  return value;
}

std::string_view WithoutLeadingV(std::string_view version) noexcept {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
  return version;
}

bool IsSafeScriptPath(std::string_view path) noexcept {
  if (path.empty()) return false;
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
    if (std::string_view("\"%!^&|<>").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool IsAcceptableVersion(std::string_view version) noexcept {
  version = WithoutLeadingV(version);
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    while (digits < version.size() && IsDigit(version[digits])) ++digits;
    if (digits < 1 || digits > 9) return false;
    ++parts;
    version.remove_prefix(digits);
    if (version.empty()) return true;
    if (version[0] != '.' || parts == 3) return false;
    version.remove_prefix(1);
  }
}

int CompareVersions(std::string_view a, std::string_view b) noexcept {
  std::array<std::uint64_t, 3> left{}, right{};
  auto fill = [](std::string_view text, std::array<std::uint64_t, 3> &parts) {
    text = WithoutLeadingV(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::size_t dot = text.find('.');
      parts[i] = PartValue(text.substr(0, dot));
      if (dot == std::string_view::npos) break;
      text.remove_prefix(dot + 1);
    }
  };
  fill(a, left);
  fill(b, right);
  for (std::size_t i = 0; i < left.size(); ++i)
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  return 0;
}

bool IsSha256Hex(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text)
    if (HexDigitValue(c) < 0) return false;
  return true;
}

std::string ShellSignedMessage(std::string_view sha256_hex) {
  return std::string(kUpdateSignatureLabel) + LowerAscii(sha256_hex);
}

std::string BinarySignedMessage(std::string_view slug, std::string_view platform, std::string_view version,
                                std::string_view sha256_hex) {
  std::string message(kUpdateSignatureLabel);
  message.append(slug).append("|").append(platform).append("|").append(version).append("|");
  message += LowerAscii(sha256_hex);
  return message;
}

std::string HostOfAddress(std::string_view address) {
  std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  std::size_t at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  if (!address.empty() && address[0] == '[') return std::string(address.substr(0, address.find(']') + 1));
  return std::string(address.substr(0, address.find(':')));
}

std::optional<std::string> WindowsApplyScript(std::string_view exe, std::string_view staged) {
  if (!IsSafeScriptPath(exe) || !IsSafeScriptPath(staged)) return std::nullopt;
  const std::string e(exe), n(staged);
  return "@echo off\r\n"
         "ping 127.0.0.1 -n 3 > nul\r\n"
         "move /Y \"" + e + "\" \"" + e + ".bak\" > nul 2>&1\r\n"
         "move /Y \"" + n + "\" \"" + e + "\" > nul\r\n"
         "start \"\" \"" + e + "\"\r\n"
         "del \"%~f0\"\r\n";
}

}  // namespace zavora
