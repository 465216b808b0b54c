#pragma once

#include "suite/SuiteCore.hpp"

#include <cstdint>
#include <string_view>

namespace zavora {

// The SMS log (zavora_sms_log.json): newest first, at most 50 entries of
// {createdAt, channel, recipients, status, summary}.
inline constexpr std::size_t kSmsLogLimit = 50;

// Adds an entry under the manager lock. False when the log could not be
// saved: the message has gone out all the same, so callers answer as sent.
bool AppendSmsLog(SuiteCore &core, std::string_view channel, std::int32_t recipients, std::string_view status,
                  std::string_view summary) noexcept;

}  // namespace zavora
