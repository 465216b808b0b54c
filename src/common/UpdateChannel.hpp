#pragma once

#include <string>
#include <string_view>

// What the engine and the maker's service must both speak on the update
// channel: which texts are versions, how two versions compare, and the
// messages an update's signatures cover. The service signs and the engine
// verifies these exact bytes, and the service's "newer than current" must be
// the engine's, so both call this one piece. Pure code.
namespace zavora {

// The label in front of every signed update message (10 ASCII characters
// ending in "|").
inline constexpr std::string_view kUpdateSignatureLabel = "ZVRUPDATE|";

// True when the whole text matches [vV]?\d{1,9}(\.\d{1,9}){0,2}: the only
// versions that may name a file or be stored.
bool IsAcceptableVersion(std::string_view version) noexcept;

// Compares two versions: one leading "v"/"V" dropped, split at ".", the
// first three parts by the number each starts with (missing, or no leading
// digit: 0). Negative, zero or positive, as a is older, equal or newer than b.
int CompareVersions(std::string_view a, std::string_view b) noexcept;

// What the live shell's signature covers: label + lower(sha256).
std::string ShellSignedMessage(std::string_view sha256_hex);
// What an executable's signature covers:
// label + slug + "|" + platform + "|" + version + "|" + lower(sha256).
std::string BinarySignedMessage(std::string_view slug, std::string_view platform, std::string_view version,
                                std::string_view sha256_hex);

}  // namespace zavora
