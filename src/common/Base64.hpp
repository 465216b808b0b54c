#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 (RFC 4648, standard alphabet) through OpenSSL.
namespace zavora {

std::string Base64Encode(std::string_view bytes);
// Strict: the text must be canonical Base64 (blanks and line breaks ignored).
std::optional<std::string> Base64Decode(std::string_view text);
// Lenient: characters outside the alphabet are dropped and missing "=" padding
// is added, as data URIs written by hand need. nullopt when nothing decodes.
std::optional<std::string> Base64DecodeLenient(std::string_view text);

}  // namespace zavora
