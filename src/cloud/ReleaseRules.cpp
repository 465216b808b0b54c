#include "cloud/ReleaseRules.hpp"

#include "common/Text.hpp"

#include <array>
#include <cstdint>

namespace zavora::cloud {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::array<std::uint64_t, 3> VersionParts(std::string_view version) noexcept {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size() && !version.empty(); ++i) {
    std::size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    std::uint64_t value = 0;
    bool numeric = !part.empty() && part.size() <= 18;
    for (char c : part) {
      if (!IsDigit(c)) numeric = false;
      else value = value * 10 + std::uint64_t(c - '0');
    }
    parts[i] = numeric ? value : 0;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

bool AllOf(std::string_view text, std::size_t max, bool (*allowed)(char)) noexcept {
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

}  // namespace

bool IsAcceptableVersion(std::string_view version) noexcept {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    while (digits < version.size() && IsDigit(version[digits])) ++digits;
    if (digits == 0 || digits > 9) return false;
    ++parts;
    version.remove_prefix(digits);
    if (version.empty()) return true;
    if (version[0] != '.' || parts == 3) return false;
    version.remove_prefix(1);
  }
}

int CompareVersions(std::string_view a, std::string_view b) noexcept {
  auto left = VersionParts(a);
  auto right = VersionParts(b);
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

bool IsChannelName(std::string_view channel) noexcept {
  return AllOf(channel, 32, [](char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '_'; });
}

bool IsAppSlug(std::string_view slug) noexcept {
  return AllOf(slug, 64, [](char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-'; });
}

}  // namespace zavora::cloud
