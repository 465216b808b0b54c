#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavora {

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view bytes);
// Hex digits of either case to bytes; nullopt for an odd length or any other
// character.
std::optional<std::string> HexDecode(std::string_view text);

}  // namespace zavora
