/*
 * Parses and orders the dotted version texts of the update channel, and builds the exact byte
 * strings that update signatures cover. IsAcceptableVersion is strict and decides what may be
 * stored. CompareVersions is lenient and reads any text, so an odd version still sorts. Both first
 * drop one leading v or V through WithoutLeadingV.
 */
#include "common/UpdateChannel.hpp"

#include "common/Text.hpp"

#include <array>
#include <cstdint>

namespace zavora {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The number a version part starts with; 0 when it starts with no digit.
std::uint64_t PartValue(std::string_view part) noexcept {
  std::uint64_t value = 0;
  // At most 18 digits are read, which keeps the value below 10^18 so it cannot overflow; "42abc"
  // gives 42.
  for (std::size_t i = 0; i < part.size() && IsDigit(part[i]) && i < 18; ++i) value = value * 10 + unsigned(part[i] - '0');
  return value;
}

std::string_view WithoutLeadingV(std::string_view version) noexcept {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
  return version;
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
      // Missing parts stay 0, so "v1.10" against "1.9" compares {1,10,0} with {1,9,0} and gives 1.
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

}  // namespace zavora
