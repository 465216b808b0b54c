/*
 * Puts one entry at the front of the message log file, keeps the log newest first and capped at
 * kSmsLogLimit entries, and reports failure as false instead of throwing.
 */
#include "messaging/SmsLog.hpp"

#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "suite/SuiteConstants.hpp"

namespace zavora {

bool AppendSmsLog(SuiteCore &core, std::string_view channel, std::int32_t recipients, std::string_view status,
                  std::string_view summary) noexcept {
  try {
    json::object entry;
    entry["createdAt"] = LocalTimestampNow();
    entry["channel"] = ToValidUtf8(channel);
    entry["recipients"] = recipients;
    entry["status"] = ToValidUtf8(status);
    entry["summary"] = ToValidUtf8(summary);
    // Load, insert, trim and save all run under the core lock, so two concurrent sends cannot each
    // save a log that lacks the other's entry; the entry is built before the lock is taken.
    std::lock_guard<std::recursive_mutex> guard(core.Lock());
    json::array log = core.LoadArray(suite::kSmsLogFile);
    log.insert(log.begin(), std::move(entry));
    while (log.size() > kSmsLogLimit) log.pop_back();
    core.Save(suite::kSmsLogFile, log);
    return true;
  } catch (const std::exception &) {
    LogCurrentException(LogLevel::kWarning, "messaging", "Adding to the message log");
    return false;
  }
}

}  // namespace zavora
