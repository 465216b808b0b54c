#pragma once

#include "common/Json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// The backup configuration record (zavora_backup_config.json): its default
// document, the rules for its members, and the schedule's due-check. Pure
// functions over the JSON object; the caller holds the manager lock around a
// read-modify-write of the file.
namespace zavora {

inline constexpr std::int64_t kDefaultKeepCount = 30;
inline constexpr std::int64_t kMinKeepCount = 3;
inline constexpr std::int64_t kMaxKeepCount = 365;

// The default document, members in their fixed order; `local_folder` is the
// default archive folder (the app's "backups" folder).
json::object DefaultBackupConfig(std::string_view local_folder);

// "hourly" 3600, "6hours" 21600, "weekly" 604800; anything else 86400. Blanks
// and case ignored.
std::int64_t IntervalSeconds(std::string_view interval);
// One of "hourly", "6hours", "daily", "weekly"; anything else gives "daily".
std::string NormaliseInterval(std::string_view interval);
// 30 when `value` is not a number; else within 3..365.
std::int64_t ClampKeepCount(const json::value *value);

// A backup password must have at least 4 characters (UTF-8 code points)
// once blanks around it are removed.
bool PasswordIsUsable(std::string_view password) noexcept;

// The due-check of automatic backups at Unix time `now`. When automatic
// backups are on and a usable password is stored, and the planned time has
// come (or none is planned), the next time moves one interval ahead of `now`
// in `config` and the answer is true: the caller saves the configuration and
// runs a backup. Otherwise nothing changes.
bool ClaimDueRun(json::object &config, std::int64_t now, std::string_view stored_password);

}  // namespace zavora
