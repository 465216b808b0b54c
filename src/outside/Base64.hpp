#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Base64 (RFC 4648, standard alphabet): encoded by OpenSSL's block coder,
// decoded by a table. Pure functions: any thread may call them at once.
namespace zavora {

std::string Base64Encode(std::string_view bytes);
// Appends the Base64 of `bytes` to `out` without a copy in between (archives
// write their bulk this way).
void AppendBase64(std::string &out, std::string_view bytes);
// Strict: the text must be canonical Base64 (blanks and line breaks ignored).
std::optional<std::string> Base64Decode(std::string_view text);
// Lenient: characters outside the alphabet are dropped and missing "=" padding
// is added, as data URIs written by hand need. nullopt when nothing decodes.
std::optional<std::string> Base64DecodeLenient(std::string_view text);
// Decodes text of whole groups of four alphabet characters, "=" padding only
// at its end, without further checks (unused bits are ignored); nullopt for
// any other text.
std::optional<std::string> DecodeBase64Groups(std::string_view text);
// The same into `out`, which has room for text.size() / 4 * 3 bytes: the
// number of bytes written, or nullopt (what was written is then of no use).
std::optional<std::size_t> DecodeBase64GroupsTo(std::string_view text, char *out);

}  // namespace zavora
