#pragma once

#include "common/UpdateChannel.hpp"

#include <optional>
#include <string>
#include <string_view>

// The engine's update rules as pure functions: the hash text, the host of an
// address, and the Windows apply script of the other platform's build. The
// versions and the signed messages, which the maker's service must speak
// alike, are common/UpdateChannel's.
namespace zavora {

// 64 hexadecimal digits of either case.
bool IsSha256Hex(std::string_view text) noexcept;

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
