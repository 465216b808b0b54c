/*
 * Keeps the core and the notifications for backups; its handler serves no route and its due-check
 * does nothing.
 */
#include "suite/TZavoraBackups.hpp"

namespace zavora {

TZavoraBackups::TZavoraBackups(SuiteCore &core, TZavoraNotifications &notifications)
    : core_(core), notifications_(notifications) {}

bool TZavoraBackups::HandleRequest(SuiteRequest &, SuiteReply &) { return false; }

void TZavoraBackups::RunDueCheck() {}

}  // namespace zavora
