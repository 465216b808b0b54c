#pragma once

#include "common/HttpMessage.hpp"

#include <string>
#include <string_view>

// The small routines every media route shares: the web-address test, safe file names inside the media folder and audio types.
namespace zavora {

// Where the offline files and the local library tracks are served.
inline constexpr std::string_view kMediaFileRoute = "/api/media/file/";
inline constexpr std::string_view kMediaLocalRoute = "/api/media/local/";

// The answer to a station address that is not http or https.
inline constexpr std::string_view kInvalidAudioAddress = "Invalid audio address.";

// True when the text, trimmed of blanks and control characters, begins with
// "http://" or "https://" (any case) and the text holds no line break.
bool IsWebAddress(std::string_view text);

// True for exactly ".mp3", ".m4a", ".wav", ".ogg", ".flac", ".aac", ".opus",
// ".weba" and ".webm", compared after lowering the case.
bool IsAudioExt(std::string_view extension);

// The content type of an audio file by its extension; "audio/mpeg" when the
// extension is not known.
std::string AudioMimeType(std::string_view path);

// A file name that names a file directly inside the media folder: the last
// path component of `name`, reduced to letters, digits, "-" and "_", at most
// 84 characters before an audio extension (the name's own when it has one,
// else `default_extension`, else ".mp3"). Never empty, never holds a
// separator, never begins with ".".
std::string SafeMediaName(std::string_view name, std::string_view default_extension);

// The extension of a name from its last "." on, including the dot; empty
// when there is no ".".
std::string_view NameExtension(std::string_view name) noexcept;

}  // namespace zavora
