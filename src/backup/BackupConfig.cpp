/*
 * Builds and checks the backup configuration object: the default document, interval names as
 * seconds, the keep-count clamp, the password rule and the schedule's due-check. ClaimDueRun
 * combines the others: it reads the object's flags, tests the password with PasswordIsUsable and
 * moves nextBackupEpoch forward by IntervalSeconds, changing `config` in place.
 */
#include "backup/BackupConfig.hpp"

#include "common/Text.hpp"

namespace zavora {

json::object DefaultBackupConfig(std::string_view local_folder) {
  json::object config;
  config["enabled"] = false;
  config["interval"] = "daily";
  config["localFolder"] = local_folder;
  config["networkFolder"] = "";
  config["remoteCloudEnabled"] = false;
  config["cloudEmail"] = "";
  config["lastCloudBackupAt"] = "";
  config["passphrase"] = "";
  config["keepCount"] = kDefaultKeepCount;
  config["lastBackupAt"] = "";
  config["lastBackupStatus"] = "never";
  config["lastBackupMessage"] = "";
  config["lastBackupFile"] = "";
  config["nextBackupEpoch"] = std::int64_t(0);
  return config;
}

std::int64_t IntervalSeconds(std::string_view interval) {
  std::string value = LowerAscii(Trim(interval));
  if (value == "hourly") return 3600;
  if (value == "6hours") return 21600;
  if (value == "weekly") return 604800;
  return 86400;
}

std::string NormaliseInterval(std::string_view interval) {
  std::string value = LowerAscii(Trim(interval));
  if (value == "hourly" || value == "6hours" || value == "daily" || value == "weekly") return value;
  return "daily";
}

std::int64_t ClampKeepCount(const json::value *value) {
  std::int64_t count = kDefaultKeepCount;
  // Unsigned values above 1000000 and doubles beyond ±1e6 are capped before conversion, so no cast
  // overflows; the 3..365 clamp follows. For example, 2.9 truncates to 2, then rises to 3.
  if (value && value->is_int64()) count = value->get_int64();
  else if (value && value->is_uint64()) count = value->get_uint64() > 1000000 ? 1000000 : std::int64_t(value->get_uint64());
  else if (value && value->is_double()) {
    double number = value->get_double();
    count = number < -1e6 ? -1000000 : number > 1e6 ? 1000000 : std::int64_t(number);
  }
  if (count < kMinKeepCount) return kMinKeepCount;
  if (count > kMaxKeepCount) return kMaxKeepCount;
  return count;
}

bool PasswordIsUsable(std::string_view password) noexcept {
  std::string_view text = TrimView(password);
  std::size_t characters = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so "éé" (four bytes) counts as two
  // characters and is refused.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  return characters >= 4;
}

bool ClaimDueRun(json::object &config, std::int64_t now, std::string_view stored_password) {
  if (!JsonBool(config, "enabled", false) || !PasswordIsUsable(stored_password)) return false;
  std::int64_t next = JsonInt(config, "nextBackupEpoch", 0);
  // A stored time below 1 means no plan, so the run is due at once.
  if (next >= 1 && now < next) return false;
  // The next time counts from `now`, not from the missed plan, so several missed intervals give
  // one run.
  config["nextBackupEpoch"] = now + IntervalSeconds(JsonString(config, "interval", "daily"));
  return true;
}

}  // namespace zavora
