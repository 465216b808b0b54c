#pragma once

#include <string>
#include <string_view>

// The update channel's rules as the service applies them. They mirror the
// engine's (updates/UpdateRules): a manifest the service signs must verify
// in the engine, and the tests check the two against each other.
namespace zavora::cloud {

// The label in front of every signed update message.
inline constexpr std::string_view kUpdateSignatureLabel = "ZVRUPDATE|";

// [vV]?\d{1,9}(\.\d{1,9}){0,2}, the whole text.
bool IsAcceptableVersion(std::string_view version) noexcept;
// Negative, zero or positive as a is older than, equal to or newer than b:
// one leading "v"/"V" dropped, the first three "."-separated parts compared
// as integers (missing or not a number: 0).
int CompareVersions(std::string_view a, std::string_view b) noexcept;

// label + lower(sha256)
std::string ShellSignedMessage(std::string_view sha256_hex);
// label + slug + "|" + platform + "|" + version + "|" + lower(sha256)
std::string BinarySignedMessage(std::string_view slug, std::string_view platform, std::string_view version,
                                std::string_view sha256_hex);

// A channel name: 1 to 32 of a-z, 0-9, "-" and "_" ("linux-x64").
bool IsChannelName(std::string_view channel) noexcept;
// An application slug: 1 to 64 of a-z, 0-9 and "-".
bool IsAppSlug(std::string_view slug) noexcept;

}  // namespace zavora::cloud
