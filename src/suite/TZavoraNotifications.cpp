/*
 * Records short notices in a capped, newest-first list file and, when the integration settings
 * allow it or the caller forces it, passes them to the desktop notification service. Notify trims
 * the title and body. It then takes the core lock twice, once to read the settings and once to
 * prepend the entry and save the list, and shows the notice only after both locks are released.
 * Route serves POST requests through Notify, fills in a default body and kind, and reports whether
 * the desktop showed the notice.
 */
#include "suite/TZavoraNotifications.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/DesktopNotification.hpp"
#include "suite/IntegrationSettings.hpp"
#include "suite/SuiteConstants.hpp"

#include <mutex>

namespace zavora {

namespace {

constexpr std::string_view kDefaultBody = "Desktop & mobile notification channel active.";
constexpr std::string_view kDefaultKind = "info";
constexpr std::string_view kBlankBody = "Enter a notification message first.";

}  // namespace

TZavoraNotifications::TZavoraNotifications(SuiteCore &core) : core_(core) {}

void TZavoraNotifications::AddRoutes(RouteTable &routes) {
  AddSuiteRoute(routes, "POST", "/api/zavora/notify", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { Route(q, r); });
}

bool TZavoraNotifications::Notify(std::string_view title_text, std::string_view body_text, bool force,
                                  std::string_view kind) {
  std::string title = Trim(title_text);
  const std::string body = Trim(body_text);
  if (title.empty()) title = core_.AppName();
  // The body check comes before any locking, so an empty body leaves the list file untouched.
  if (body.empty()) return false;

  bool enabled;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    enabled = NotificationsEnabled(core_.LoadIntegrations());
  }
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    json::array list = core_.LoadArray(suite::kNotificationsFile);
    list.insert(list.begin(),
                json::object{{"createdAt", LocalTimestampNow()}, {"title", title}, {"body", body}, {"kind", kind}});
    while (list.size() > kMaxEntries) list.pop_back();
    core_.Save(suite::kNotificationsFile, list);
  }
  // The entry is already saved at this point, so only the desktop pop-up depends on the setting or
  // on force.
  if (!force && !enabled) return false;
  return ShowDesktopNotification(core_.AppName(), title, body);
}

void TZavoraNotifications::Route(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const std::string text = JsonString(body, "body", kDefaultBody);
  // A body member that is present but blank, such as "  ", is refused with 422, while an absent
  // member takes the default text.
  if (Trim(text).empty()) return reply.Error(422, kBlankBody, {{"osDelivered", false}});
  std::string kind = Trim(JsonString(body, "kind", kDefaultKind));
  if (kind.empty()) kind = kDefaultKind;
  const bool delivered = Notify(JsonString(body, "title"), text, JsonBool(body, "force"), kind);
  reply.Json(200, Format("{\"ok\":true,\"osDelivered\":%s,\"message\":\"Notification logged%s.\"}",
                         delivered ? "true" : "false",
                         delivered ? " and dispatched to OS notification center" : " in app alert center"));
}

}  // namespace zavora
