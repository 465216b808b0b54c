/*
 * Checks and shapes text for the media routes: web addresses, audio extensions, content types and
 * file names. SafeMediaName relies on NameExtension and IsAudioExt to choose the extension and
 * reduces the rest of the name to a flat base.
 */
#include "media/MediaText.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"

#include <array>

namespace zavora {

namespace {

constexpr std::size_t kMaxBaseLength = 84;

constexpr std::array<std::string_view, 9> kAudioExtensions = {
    ".mp3", ".m4a", ".wav", ".ogg", ".flac", ".aac", ".opus", ".weba", ".webm"};

}  // namespace

bool IsWebAddress(std::string_view text) {
  // Line breaks are rejected before trimming, so one at either end of the text also fails.
  if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) return false;
  std::string_view trimmed = TrimView(text);
  return StartsWithIgnoreCase(trimmed, "http://") || StartsWithIgnoreCase(trimmed, "https://");
}

bool IsAudioExt(std::string_view extension) {
  std::string lowered = LowerAscii(extension);
  for (std::string_view known : kAudioExtensions)
    if (lowered == known) return true;
  return false;
}

std::string_view NameExtension(std::string_view name) noexcept {
  // The last dot wins: "a.b.mp3" gives ".mp3", and ".mp3" on its own gives the whole name.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string AudioMimeType(std::string_view path) {
  // Only the last component can carry the extension.
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  std::string ext = LowerAscii(NameExtension(path));
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".m4a" || ext == ".mp4") return "audio/mp4";
  if (ext == ".ogg") return "audio/ogg";
  if (ext == ".opus") return "audio/opus";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".aac") return "audio/aac";
  if (ext == ".webm" || ext == ".weba") return "audio/webm";
  return "audio/mpeg";
}

std::string SafeMediaName(std::string_view name, std::string_view default_extension) {
  std::string_view component = TrimView(name);
  // Only the text after the last "\", "/" or ":" is kept, so "dir/../x.mp3" becomes "x.mp3".
  size_t cut = component.find_last_of("\\/:");
  if (cut != std::string_view::npos) component = component.substr(cut + 1);

  std::string_view raw_ext = NameExtension(component);
  std::string ext = LowerAscii(raw_ext);
  component.remove_suffix(raw_ext.size());

  std::string base;
  base.reserve(component.size());
  // Any other character is dropped, and blanks and dots become "_": "My Song.v2.mp3" leaves the
  // base "My_Song_v2".
  for (char c : component) {
    if (c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      base += c;
    else if (c == ' ' || c == '.')
      base += '_';
  }
  while (base.find("__") != std::string::npos) base = ReplaceAll(std::move(base), "__", "_");
  base = Trim(base);
  // A base with nothing usable left, such as that of "!!!.mp3", becomes "media_" followed by the
  // current Unix seconds.
  if (base.empty()) base = "media_" + std::to_string(UnixSeconds());
  if (base.size() > kMaxBaseLength) base.resize(kMaxBaseLength);

  // An unknown extension falls back to the default, with a dot added when it has none ("ogg" gives
  // ".ogg"); an unknown default gives ".mp3".
  if (!IsAudioExt(ext)) {
    ext = LowerAscii(Trim(default_extension));
    if (!StartsWith(ext, ".")) ext.insert(0, ".");
    if (!IsAudioExt(ext)) ext = ".mp3";
  }
  return base + ext;
}

}  // namespace zavora
