#pragma once

#include <string_view>

namespace zavora {

// The operating system and processor this program was built for, as the
// maker's service names its update channels: "linux-x64" or "win64".
#ifdef _WIN32
inline constexpr std::string_view kBuildPlatform = "win64";
#else
inline constexpr std::string_view kBuildPlatform = "linux-x64";
#endif

}  // namespace zavora
