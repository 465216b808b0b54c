#pragma once

#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"

#include <cstddef>
#include <string_view>

namespace zavora {

// Short notices of suite features (backup done or failed, restore, update
// ready, a test from the settings screen): every notice goes into the
// notification list (zavora_notifications.json, newest first, at most 25)
// that the info answer shows, and, when the `notificationsEnabled` setting
// allows it or the caller forces it, to the desktop's notification service.
//
// Threads: called from API connection threads, the scheduler thread and the
// update check threads. The manager lock is held only while the settings and
// the list are read and written, never while the desktop tool runs.
class TZavoraNotifications {
 public:
  static constexpr std::size_t kMaxEntries = 25;

  explicit TZavoraNotifications(SuiteCore &core);
  TZavoraNotifications(const TZavoraNotifications &) = delete;
  TZavoraNotifications &operator=(const TZavoraNotifications &) = delete;

  // Adds POST "/api/zavora/notify".
  void AddRoutes(RouteTable &routes);

  // Logs the notice and shows it when allowed or `force`d. Title and body
  // are trimmed; an empty title becomes the app name; an empty body does
  // nothing and gives false. Returns whether the desktop showed it. Throws
  // FileError when the list cannot be written.
  bool Notify(std::string_view title, std::string_view body, bool force, std::string_view kind);

 private:
  void Route(SuiteRequest &request, SuiteReply &reply);

  SuiteCore &core_;
};

}  // namespace zavora
