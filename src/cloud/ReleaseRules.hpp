#pragma once

#include "common/UpdateChannel.hpp"

#include <string_view>

// The update channel's rules as the service applies them. Versions, their
// order and the signed messages are the engine's own (common/UpdateChannel),
// so a manifest the service signs verifies in the engine; these are the
// names only the service checks.
namespace zavora::cloud {

// A channel name: 1 to 32 of a-z, 0-9, "-" and "_" ("linux-x64").
bool IsChannelName(std::string_view channel) noexcept;
// An application slug: 1 to 64 of a-z, 0-9 and "-".
bool IsAppSlug(std::string_view slug) noexcept;

}  // namespace zavora::cloud
