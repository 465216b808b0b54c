#pragma once

#include <optional>
#include <string>
#include <string_view>

// The update channel's rules as pure functions: version texts, the signed
// messages, and the Windows apply script of the other platform's build.
namespace zavora {

// The label in front of every signed update message (10 ASCII characters
// ending in "|"): the maker's service signs under the same text.
inline constexpr std::string_view kUpdateSignatureLabel = "ZVRUPDATE|";

// True when the whole text matches [vV]?\d{1,9}(\.\d{1,9}){0,2}: the only
// versions that may name a file or be stored.
bool IsAcceptableVersion(std::string_view version) noexcept;

// Compares two versions: one leading "v"/"V" dropped, split at ".", the
// first three parts as decimal integers (missing or non-numeric: 0).
// Negative, zero or positive, as a is older, equal or newer than b.
int CompareVersions(std::string_view a, std::string_view b) noexcept;

// 64 hexadecimal digits of either case.
bool IsSha256Hex(std::string_view text) noexcept;

// What the live shell's signature covers: label + lower(sha256).
std::string ShellSignedMessage(std::string_view sha256_hex);
// What an executable's signature covers:
// label + slug + "|" + platform + "|" + version + "|" + lower(sha256).
std::string BinarySignedMessage(std::string_view slug, std::string_view platform, std::string_view version,
                                std::string_view sha256_hex);

// The host name of an address ("https://suite.example:8443/x" gives
// "suite.example"); the address itself when it has no "://".
std::string HostOfAddress(std::string_view address);

// The six-line apply script of the Windows build (CR LF line ends): wait
// about two seconds, keep `exe` as `exe`.bak, move `staged` over `exe`,
// start it, delete the script. nullopt when either path is empty or holds a
// character that the command interpreter would read as more than a path
// inside double quotes (" % ! ^ & | < > and control characters).
std::optional<std::string> WindowsApplyScript(std::string_view exe, std::string_view staged);

}  // namespace zavora
