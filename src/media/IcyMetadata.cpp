/*
 * Parses ICY streams. StreamHeaders collects the status and icy-* headers line by line, and
 * IcyDemuxer uses the metadata interval to split the body into audio and metadata blocks.
 * StreamTitleOf then takes the title from a block, and DecodeStationText and SplitTitle turn raw
 * station text into clean UTF-8 and artist/song parts.
 */
#include "media/IcyMetadata.hpp"

#include "common/Text.hpp"

#include <algorithm>

namespace zavora {

namespace {

// Longest station name or genre kept from the headers.
constexpr std::size_t kMaxHeaderText = 200;
// Intervals beyond this are not an audio interval but a broken header.
constexpr std::int64_t kMaxMetaint = 1 << 20;

bool IsNameChar(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// True when `rest` is empty, NUL padding, or begins with "Name=".
bool IsBlockEndOrNextName(std::string_view rest) noexcept {
  size_t i = 0;
  while (i < rest.size() && (rest[i] == '\0' || rest[i] == ' ')) ++i;
  if (i == rest.size()) return true;
  size_t name_start = i;
  while (i < rest.size() && IsNameChar(rest[i])) ++i;
  // Needs at least one name character directly followed by '='.
  return i > name_start && i < rest.size() && rest[i] == '=';
}

// Appends the code point at text[i..] unless it is a control character;
// returns the index after it. `text` is valid UTF-8.
size_t CopyUnlessControl(std::string_view text, size_t i, std::string &out) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The length comes from the lead byte: below 0x80 it is one byte, below 0xE0 two, below 0xF0
  // three, otherwise four, cut to what remains.
  size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - i);
  bool control = c < 0x20 || c == 0x7F;
  // U+0080 to U+009F (C1 controls) are C2 80 to C2 9F.
  if (c == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) control = true;
  if (!control) out.append(text.substr(i, length));
  return i + length;
}

}  // namespace

void IcyDemuxer::Feed(std::string_view in, std::string &audio, std::vector<std::string> &blocks) {
  // With no interval, every byte is audio.
  if (metaint_ == 0) {
    audio.append(in);
    return;
  }
  // State survives between calls, so a block or its length byte may be split across chunks.
  while (!in.empty()) {
    if (in_block_) {
      size_t n = std::min(meta_left_, in.size());
      block_.append(in.substr(0, n));
      in.remove_prefix(n);
      meta_left_ -= n;
      if (meta_left_ == 0) {
        in_block_ = false;
        audio_left_ = metaint_;
        // Trailing NUL padding is stripped, and a block that was only padding is dropped.
        size_t end = block_.find_last_not_of('\0');
        block_.resize(end == std::string::npos ? 0 : end + 1);
        if (!block_.empty()) blocks.push_back(std::move(block_));
        block_.clear();
      }
    } else if (audio_left_ > 0) {
      size_t n = std::min(audio_left_, in.size());
      audio.append(in.substr(0, n));
      in.remove_prefix(n);
      audio_left_ -= n;
    } else {
      // The length byte counts 16-byte units: 2 means a 32-byte block, and 0 means no block, so
      // audio resumes at once.
      meta_left_ = std::size_t(static_cast<unsigned char>(in[0])) * 16;
      in.remove_prefix(1);
      if (meta_left_ == 0) {
        audio_left_ = metaint_;
      } else {
        in_block_ = true;
        block_.clear();
      }
    }
  }
}

std::optional<std::string> StreamTitleOf(std::string_view block) {
  constexpr std::string_view kKey = "StreamTitle='";
  size_t key = block.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  // Whatever precedes the key must itself be "Name='...';" pairs: a block
  // that starts with anything else is not metadata.
  if (key > 0 && block.substr(0, key).find("='") == std::string_view::npos) return std::nullopt;
  size_t start = key + kKey.size();
  // An apostrophe inside the title is allowed: in "StreamTitle='Rock';n Roll';StreamUrl='x';" the
  // first "';" is followed by "n Roll", not a name and '=', so the title is "Rock';n Roll".
  for (size_t end = block.find("';", start); end != std::string_view::npos; end = block.find("';", end + 1)) {
    if (IsBlockEndOrNextName(block.substr(end + 2))) return std::string(block.substr(start, end - start));
  }
  return std::nullopt;
}

std::string DecodeStationText(std::string_view raw) {
  // Text that is not valid UTF-8 is taken as Windows-1252.
  std::string utf8 = IsValidUtf8(raw) ? std::string(raw) : Cp1252ToUtf8(raw);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) i = CopyUnlessControl(utf8, i, out);
  return Trim(out);
}

TitleParts SplitTitle(std::string_view title) {
  size_t dash = title.find(" - ");
  if (dash == std::string_view::npos) return {};
  // Splits at the first " - ": "A - B - C" gives artist "A" and song "B - C"; an empty side gives
  // empty parts.
  TitleParts parts{Trim(title.substr(0, dash)), Trim(title.substr(dash + 3))};
  if (parts.artist.empty() || parts.song.empty()) return {};
  return parts;
}

void StreamHeaders::TakeLine(std::string_view line) {
  // A status line starts a new answer, so every field is reset before its code is read: "ICY 200
  // OK" gives 200, and an unparsable code gives 0.
  if (StartsWith(line, "HTTP/") || StartsWith(line, "ICY ")) {
    *this = StreamHeaders();
    size_t space = line.find(' ');
    std::string_view code = TrimView(line.substr(space + 1)).substr(0, 3);
    status = long(ParseInt(code).value_or(0));
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string key = LowerAscii(TrimView(line.substr(0, colon)));
  std::string_view value = TrimView(line.substr(colon + 1));
  if (key == "content-type") {
    // Parameters are dropped: "audio/MPEG; charset=x" becomes "audio/mpeg".
    content_type = LowerAscii(TrimView(value.substr(0, value.find(';'))));
  } else if (key == "icy-metaint") {
    std::int64_t n = ParseInt(value).value_or(0);
    // An interval outside 1..kMaxMetaint is recorded as 0, the same as no header.
    metaint = n > 0 && n <= kMaxMetaint ? std::size_t(n) : 0;
  } else if (key == "icy-name") {
    name = DecodeStationText(value.substr(0, kMaxHeaderText));
  } else if (key == "icy-genre") {
    genre = DecodeStationText(value.substr(0, kMaxHeaderText));
  } else if (key == "icy-br") {
    // Only the part before a comma counts: "128,128" gives 128, and values outside 1..99999 become
    // 0.
    std::int64_t n = ParseInt(TrimView(value.substr(0, value.find(',')))).value_or(0);
    bitrate = n > 0 && n < 100000 ? int(n) : 0;
  }
}

}  // namespace zavora
