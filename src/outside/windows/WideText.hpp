#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16 and back for the wide Windows API. Invalid input becomes
// U+FFFD; neither call throws for text.
namespace zavora {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace zavora
