#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by every layer. "Blanks" are all characters with a code
// up to 32; case changes touch ASCII letters only, so UTF-8 passes unchanged.
namespace zavora {

bool IsBlank(char c) noexcept;
std::string Trim(std::string_view text);
std::string_view TrimView(std::string_view text) noexcept;
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;
bool StartsWith(std::string_view text, std::string_view prefix) noexcept;
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept;
bool EndsWith(std::string_view text, std::string_view suffix) noexcept;
bool Contains(std::string_view text, std::string_view part) noexcept;
std::vector<std::string> Split(std::string_view text, char separator);
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c) noexcept;

// Whole-text integer reads: blanks around the digits are allowed, nothing else.
std::optional<std::int64_t> ParseInt(std::string_view text) noexcept;

// True when the bytes form valid UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text) noexcept;
// Replaces every invalid UTF-8 sequence with U+FFFD, so the text can go into
// JSON. Valid input comes back unchanged.
std::string ToValidUtf8(std::string_view text);
// Windows-1252 (as used by ID3v1 tags) to UTF-8.
std::string Cp1252ToUtf8(std::string_view text);

// The content of a JSON string for the text: quotation mark, backslash and
// control characters escaped, the slash left alone. Invalid UTF-8 is replaced
// first, so the result is always valid JSON.
std::string JsonEscape(std::string_view text);
// JsonEscape wrapped in quotation marks.
std::string JsonQuote(std::string_view text);
// Appends JsonEscape(text) to `out` without a temporary.
void AppendJsonEscaped(std::string &out, std::string_view text);

// printf-style formatting into a std::string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zavora
