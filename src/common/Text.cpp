/*
 * Byte-level text helpers: trimming, ASCII case changes, comparisons, splitting, replacement,
 * integer parsing, UTF-8 checking and repair, Windows-1252 conversion, JSON string escaping and
 * printf-style formatting. The JSON escaper repairs invalid UTF-8 first through ToValidUtf8, which
 * relies on the same sequence check as IsValidUtf8. Non-ASCII bytes pass through the case and trim
 * helpers untouched.
 */
#include "common/Text.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zavora {

// The cast makes bytes of 128 and up (UTF-8) not blank. NUL, the control characters and space are
// blank.
bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view text) noexcept {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// Only ASCII letters change; upper and lower case differ by 32.
static char LowerChar(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
static char UpperChar(char c) noexcept { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = LowerChar(c);
  return out;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = UpperChar(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) noexcept {
  // substr clamps to the text's length, so a shorter text compares unequal. An empty prefix always
  // matches.
  return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool Contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// Every separator ends a part, so "a,,b" gives "a", "", "b", and an empty text gives one empty
// part.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without end, so the text is returned unchanged.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Scanning resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again. For example, ("aa", "a", "aa") gives "aaaa".
    pos += to.size();
  }
  return text;
}

int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int64_t> ParseInt(std::string_view text) noexcept {
  text = TrimView(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  // A lone sign with no digits is rejected.
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    // A negative number may reach one past INT64_MAX, so "-9223372036854775808" is accepted. The
    // negation below is done in unsigned arithmetic before the cast.
    if (value > std::uint64_t(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  }
  return negative ? std::int64_t(0 - value) : std::int64_t(value);
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid.
static size_t Utf8SequenceLength(std::string_view text, size_t i) noexcept {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // Following the UTF-8 standard, `lo` and `hi` narrow the second byte's range. After E0 and F0
  // this rules out overlong forms, after ED it rules out surrogates, and after F4 it caps the code
  // point at U+10FFFF. C0, C1, F5 and up, and lone continuation bytes are not valid lead bytes.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  // A sequence cut off by the end of the text is invalid.
  if (i + len > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

bool IsValidUtf8(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size();) {
    size_t len = Utf8SequenceLength(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t len = Utf8SequenceLength(text, i);
    // Each bad byte becomes one U+FFFD and the scan resumes at the next byte. For example, "\xC3"
    // followed by "A" gives U+FFFD then "A", because "A" is not a continuation byte.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Writes at most three bytes, which covers every value passed here: single bytes and the table's
// entries, all below 0x10000.
static void AppendUtf8(std::string &out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view text) {
  // 0x80..0x9F differ from Latin-1; undefined positions map to U+FFFD.
  static const unsigned short high[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes outside 0x80..0x9F are the same code point as in Latin-1.
    if (c >= 0x80 && c <= 0x9F) AppendUtf8(out, high[c - 0x80]);
    else AppendUtf8(out, c);
  }
  return out;
}

void AppendJsonEscaped(std::string &out, std::string_view raw) {
  std::string repaired;
  std::string_view text = raw;
  if (!IsValidUtf8(raw)) {
    repaired = ToValidUtf8(raw);
    text = repaired;
  }
  // Characters that need no escape are copied in runs rather than one at a time.
  size_t run = 0;  // start of the pending run of characters that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes of 0x80 and up pass through, since the text is valid UTF-8 by now.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::string JsonEscape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 8);
  AppendJsonEscaped(out, raw);
  return out;
}

std::string JsonQuote(std::string_view text) { return "\"" + JsonEscape(text) + "\""; }

std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This first call only measures the result. It works on a copy because a va_list cannot be
  // reused once vsnprintf has read it.
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A size of zero or a negative size (an encoding error) leaves the result empty.
  if (size > 0) {
    // One extra byte for the terminator vsnprintf writes, which is then cut off.
    out.resize(size_t(size) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(size_t(size));
  }
  va_end(args);
  return out;
}

}  // namespace zavora
