#pragma once

#include <optional>
#include <string>
#include <string_view>

// Digests through OpenSSL. Hex output is lower case.
namespace zavora {

std::string Sha256(std::string_view bytes);  // 32 raw bytes
std::string Sha256Hex(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);
std::string HmacSha256(std::string_view key, std::string_view bytes);  // 32 raw bytes
std::string HexEncode(std::string_view bytes);
// Hex digits of either case to bytes; nullopt for an odd length or any other
// character.
std::optional<std::string> HexDecode(std::string_view text);
// Bytes from the operating system's cryptographic random source. Throws
// std::runtime_error when the source fails.
std::string RandomBytes(std::size_t count);
// Comparison whose time does not depend on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

}  // namespace zavora
