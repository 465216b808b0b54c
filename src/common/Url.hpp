#pragma once

#include <string>
#include <string_view>

// Query strings and percent-decoding as the local API reads them.
namespace zavora {

// One pass left to right: "+" becomes a blank; "%" with two hex digits after
// it becomes that byte; any other "%" stays. The result is bytes: it may hold
// NUL or invalid UTF-8, which callers must expect.
std::string UrlDecode(std::string_view text);

// The value of the first pair whose decoded, trimmed, lowered name equals
// `name` lowered; pairs without "=" are skipped; the value is decoded, blanks
// kept. Empty when absent.
std::string QueryParam(std::string_view query, std::string_view name);

}  // namespace zavora
