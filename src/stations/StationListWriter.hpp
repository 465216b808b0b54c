#pragma once

#include "media/Playlist.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Own stations written as a list other players read: extended M3U, PLS,
// XSPF, OPML, or a plain list of addresses. Pure code: the export route
// takes text out, and what it writes the playlist reader (media/Playlist)
// reads back unchanged.
namespace zavora {

// The four formats a list is exported in, by name (case-insensitive).
std::optional<ListFormat> ExportFormatNamed(std::string_view name) noexcept;
// The content type of an exported list.
std::string_view ListContentType(ListFormat format) noexcept;

// The list in `format` (kPlain: one address a line). Names and addresses
// are written as given, escaped as the format requires.
std::string WriteStationList(ListFormat format, const std::vector<ListedStation> &stations);

}  // namespace zavora
