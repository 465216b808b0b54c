/*
 * Checks the channel and app names that only the service uses, each through AllOf with a length
 * cap and a test for each character.
 */
#include "cloud/ReleaseRules.hpp"

namespace zavora::cloud {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool AllOf(std::string_view text, std::size_t max, bool (*allowed)(char)) noexcept {
  // Empty text, or text longer than max, fails before any character is looked at.
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

}  // namespace

bool IsChannelName(std::string_view channel) noexcept {
  return AllOf(channel, 32, [](char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '_'; });
}

bool IsAppSlug(std::string_view slug) noexcept {
  return AllOf(slug, 64, [](char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-'; });
}

}  // namespace zavora::cloud
