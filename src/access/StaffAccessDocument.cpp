/*
 * Builds, reads and updates the staff access JSON document: its default roles and admin user,
 * lookups of users and roles, permission checks, PIN hashes and a size-capped audit log. Each
 * role's action flags are an object built from an eight-character string of 0s and 1s.
 * HasPermission settles a member's flag through the inactive check, full access, the admin role
 * id, the member's custom actions and then the role's actions. The audit log keeps its newest
 * entry first; an actor's repeated failed sign-ins fold into one counted entry, and a new lockout
 * entry replaces that actor's previous one.
 */
#include "access/StaffAccessDocument.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/Crypto.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

#include <initializer_list>

namespace zavora {

namespace {

// This order fixes which character of a flags string sets which permission: "11011100" sets
// canCreate, canEdit, canExport, canPrint and canViewFinancials, and leaves canDelete,
// canManageSettings and canManageUsers false.
constexpr std::initializer_list<const char *> kPermissions = {
    "canCreate", "canEdit", "canDelete", "canExport", "canPrint", "canViewFinancials", "canManageSettings",
    "canManageUsers"};

// Flags in permission-set order, as a string of 0 and 1.
json::object PermissionSet(std::string_view flags) {
  json::object actions;
  size_t i = 0;
  // Reads one character per permission, so flags must be at least eight characters long; any
  // character other than '1' means false.
  for (const char *name : kPermissions) actions[name] = flags[i++] == '1';
  return actions;
}

json::array Strings(std::initializer_list<const char *> items) {
  json::array array;
  for (const char *item : items) array.emplace_back(item);
  return array;
}

json::object Role(const char *id, const char *name, const char *description, bool full_access,
                  std::string_view flags, json::array views, json::array tabs) {
  return json::object{{"id", id},
                      {"name", name},
                      {"description", description},
                      {"isSystem", true},
                      {"fullAccess", full_access},
                      {"allowedViews", std::move(views)},
                      {"allowedSuiteTabs", std::move(tabs)},
                      {"actions", PermissionSet(flags)}};
}

// A missing or non-array auditLog is replaced by an empty array, so callers always get an array to
// write to.
json::array &AuditEntries(json::object &document) {
  json::value &log = document["auditLog"];
  if (!log.is_array()) log = json::array();
  return log.get_array();
}

// A non-object entry gives an empty event, which counts as neither a lockout nor a failed sign-in.
std::string EventOf(const json::value &entry) {
  return entry.is_object() ? JsonString(entry.get_object(), "event") : "";
}

bool IsLockoutEvent(std::string_view event) { return EndsWith(event, kLockoutEventEnd); }

// 1 for the failed sign-in event, N for its "(N times)" form, 0 for any other.
std::size_t FailedSignInCount(std::string_view event) {
  // Examples: the bare event gives 1 and the event followed by " (3 times)" gives 3; " (1 times)",
  // " (0 times)", a non-number or any other trailing text gives 0.
  if (!StartsWith(event, kFailedSignInEvent)) return 0;
  event.remove_prefix(kFailedSignInEvent.size());
  if (event.empty()) return 1;
  constexpr std::string_view kOpen = " (", kClose = " times)";
  if (!StartsWith(event, kOpen) || !EndsWith(event, kClose)) return 0;
  std::optional<std::int64_t> count = ParseInt(event.substr(kOpen.size(), event.size() - kOpen.size() - kClose.size()));
  return count && *count > 1 ? std::size_t(*count) : 0;
}

// The newest entry of `actor` whose event `skip` does not pass over, or end.
template <typename Skip>
json::array::iterator NewestEntryOf(json::array &entries, std::string_view actor, Skip skip) {
  // Entries are kept newest first, so the first match from the front is the newest; entries by
  // other actors (matched exactly, case-sensitively) and non-objects are stepped past.
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (!entry->is_object() || JsonString(entry->get_object(), "actor") != actor) continue;
    if (!skip(EventOf(*entry))) return entry;
  }
  return entries.end();
}

// What each built-in role is for, in this application's words, and the
// words a document written by an earlier version holds for it (replaced when
// the document is read: they promised screens this application never had).
struct BuiltInRoleText {
  const char *id;
  const char *description;
  const char *earlier;
};
// An earlier text is replaced only when it matches the stored description as a whole string; a
// description edited in any way stays as it is.
constexpr BuiltInRoleText kBuiltInRoleTexts[] = {
    {"admin",
     "Everything: every screen, staff members and their PINs, backups, integrations and settings.",
     "Full unrestricted access to every screen, financial report, user management, backups & settings."},
    {"manager",
     "Runs the shop day to day: customers, messages and payments, printers, backups and updates. Cannot delete "
     "records, change settings or manage staff.",
     "Operational oversight, daily reports, stock & staff workflows; cannot delete backups or manage admin "
     "accounts."},
    {"cashier",
     "At the counter: adds customers, messages them and takes their payments, prints receipts. Cannot delete "
     "records or change settings.",
     "Counter operations, sales, collections, check-ins & receipts. Hides financial reports, payouts & settings."},
    {"accountant",
     "Checks the money: customers and their payments, exports and backups. Cannot change records or settings.",
     "Financial oversight, reconciliation, reports & exports. Cannot alter system settings or delete records."},
    {"viewer", "Listens and looks: the radio and the screens given to it. Cannot add, change or delete anything.",
     "Inspect assigned screens only. All create, edit, delete, refund & settings actions are blocked."},
};

// An unknown id gets an empty description.
const char *BuiltInRoleDescription(std::string_view id) {
  for (const BuiltInRoleText &text : kBuiltInRoleTexts)
    if (id == text.id) return text.description;
  return "";
}

}  // namespace

json::object DefaultStaffAccessDocument(std::string_view created_at) {
  json::array roles;
  // The admin role has full access, all eight flags, and every view and suite tab.
  roles.push_back(Role("admin", "Owner / Administrator", BuiltInRoleDescription("admin"), true, "11111111",
                       Strings({"*"}), Strings({"*"})));
  roles.push_back(Role("manager", "Branch / Shift Manager", BuiltInRoleDescription("manager"), false, "11011100",
                       Strings({"*"}), Strings({"customers", "hardware", "backups", "updates", "support", "about"})));
  roles.push_back(Role("cashier", "Cashier / Front Desk", BuiltInRoleDescription("cashier"), false, "10001000",
                       Strings({"__preset_frontdesk__"}), Strings({"customers", "hardware"})));
  roles.push_back(Role("accountant", "Accountant / Auditor", BuiltInRoleDescription("accountant"), false,
                       "00011100", Strings({"__preset_finance__"}), Strings({"customers", "backups", "about"})));
  // The viewer role has only canPrint, the single view "0" and no suite tabs.
  roles.push_back(Role("viewer", "Read-Only Viewer", BuiltInRoleDescription("viewer"), false, "00001000",
                       Strings({"0"}), json::array()));

  json::array users;
  // The default admin starts with an empty pinHash, which UserView reports as hasPin false.
  users.push_back(json::object{{"id", kDefaultAdminId},
                               {"name", "Admin / Owner"},
                               {"username", "admin"},
                               {"roleId", "admin"},
                               {"pinHash", ""},
                               {"active", true},
                               {"useCustomPermissions", false},
                               {"allowedViews", Strings({"*"})},
                               {"allowedSuiteTabs", Strings({"*"})},
                               {"actions", PermissionSet("11111111")},
                               {"createdAt", created_at}});

  // Staff access starts disabled, with no sign-in on start, no auto lock and an empty audit log.
  return json::object{{"enabled", false},          {"requireLoginOnStart", false}, {"autoLockMinutes", 0},
                      {"roles", std::move(roles)}, {"users", std::move(users)},    {"auditLog", json::array()}};
}

bool StaffAccessEnabled(const json::object &document) { return JsonBool(document, "enabled", false); }

void UpdateBuiltInRoleTexts(json::object &document) {
  json::value *roles = document.if_contains("roles");
  // A document without a roles array is left as it is.
  if (!roles || !roles->is_array()) return;
  for (json::value &entry : roles->get_array()) {
    if (!entry.is_object()) continue;
    json::object &role = entry.get_object();
    // Only system roles are touched, so a custom role whose text happens to equal an earlier
    // description keeps it.
    if (!JsonBool(role, "isSystem")) continue;
    for (const BuiltInRoleText &text : kBuiltInRoleTexts)
      if (JsonString(role, "id") == text.id && JsonString(role, "description") == text.earlier)
        role["description"] = text.description;
  }
}

std::string PinHash(std::string_view app_slug, std::string_view user_id, std::string_view pin) {
  std::string trimmed_pin = Trim(pin);
  // A blank or whitespace-only PIN gives an empty string, the same value a member without a PIN
  // stores.
  if (trimmed_pin.empty()) return "";
  std::string text(suite::kPinLabel);
  text += app_slug;
  text += '|';
  text += Trim(user_id);
  text += '|';
  text += trimmed_pin;
  // The label is followed directly by the slug, then '|', the trimmed user id, '|' and the trimmed
  // PIN; the hex digest is upper-cased, so stored hashes compare as upper case.
  return UpperAscii(Sha256Hex(text));
}

const json::object *FindUser(const json::object &document, std::string_view name) {
  std::string wanted = Trim(name);
  if (wanted.empty()) return nullptr;
  const json::array *users = JsonArray(document, "users");
  if (!users) return nullptr;
  for (const json::value &entry : *users) {
    if (!entry.is_object()) continue;
    const json::object &user = entry.get_object();
    // A name matches either the id or the username, ignoring case; the first such member in the
    // array wins.
    if (EqualsIgnoreCase(JsonString(user, "id"), wanted) || EqualsIgnoreCase(JsonString(user, "username"), wanted))
      return &user;
  }
  return nullptr;
}

const json::object *FindRole(const json::object &document, std::string_view role_id) {
  const json::array *roles = JsonArray(document, "roles");
  if (!roles) return nullptr;
  for (const json::value &entry : *roles) {
    // Role ids compare ignoring case; the first matching role wins.
    if (entry.is_object() && EqualsIgnoreCase(JsonString(entry.get_object(), "id"), role_id))
      return &entry.get_object();
  }
  return nullptr;
}

// A member with no active field counts as active.
bool UserActive(const json::object &user) { return JsonBool(user, "active", true); }

std::string UserId(const json::object &user) { return Trim(JsonString(user, "id")); }

bool HasPermission(const json::object &document, const json::object &user, std::string_view permission) {
  if (!UserActive(user)) return false;
  const std::string role_id = JsonString(user, "roleId");
  const json::object *role = FindRole(document, role_id);
  // A full-access role, or a role id of "admin" in any letter case even when no such role exists,
  // grants every permission before custom or role actions are looked at; for example, a member
  // with roleId "ADMIN" whose role was removed still passes every check.
  if (role && JsonBool(*role, "fullAccess")) return true;
  if (EqualsIgnoreCase(role_id, "admin")) return true;
  // With custom permissions on but no actions object, the role's actions decide.
  if (JsonBool(user, "useCustomPermissions")) {
    if (const json::object *actions = JsonObject(user, "actions")) return JsonBool(*actions, permission);
  }
  if (role) {
    if (const json::object *actions = JsonObject(*role, "actions")) return JsonBool(*actions, permission);
  }
  return false;
}

json::object UserView(const json::object &user) {
  // A copy of the member without PIN fields: hasPin is worked out before the hash is erased, and
  // any stored "pin" or "hasPin" field is dropped before hasPin is added last.
  json::object view = user;
  const bool has_pin = !Trim(JsonString(user, "pinHash")).empty();
  view.stable_erase("pinHash");
  view.stable_erase("pin");
  view.stable_erase("hasPin");
  view["hasPin"] = has_pin;
  return view;
}

void AppendAudit(json::object &document, std::string_view actor, std::string_view event) {
  json::array &entries = AuditEntries(document);
  // New entries go to the front, with actor and event each cut to kMaxAuditFieldBytes.
  entries.insert(entries.begin(), json::object{{"ts", LocalTimestampNow()},
                                               {"actor", TextCappedAt(actor, kMaxAuditFieldBytes)},
                                               {"event", TextCappedAt(event, kMaxAuditFieldBytes)}});
  if (entries.size() > kMaxAuditEntries) entries.resize(kMaxAuditEntries);
  // Entries are measured as they are written; older ones go once the sum
  // passes the limit (the newest always stays).
  std::size_t bytes = 0, kept = 0;
  for (; kept < entries.size(); ++kept) {
    bytes += ToJson(entries[kept]).size();
    // The newest entry always stays, even alone over kMaxAuditLogBytes, because the size check
    // starts at the second entry; the first older entry that takes the sum over the limit is cut,
    // with every entry after it.
    if (kept > 0 && bytes > kMaxAuditLogBytes) break;
  }
  entries.resize(kept);
}

void AppendFailedSignIn(json::object &document, std::string_view actor) {
  json::array &entries = AuditEntries(document);
  auto entry = NewestEntryOf(entries, actor, IsLockoutEvent);
  // Lockouts are passed over, so a lockout between two failed sign-ins does not break the fold; if
  // the actor's newest other entry is a failed sign-in, its count is read, so a bare event becomes
  // " (2 times)" and " (4 times)" becomes " (5 times)".
  const std::size_t count = entry == entries.end() ? 0 : FailedSignInCount(EventOf(*entry));
  // With no earlier failed sign-in, or a different newest event, the plain event is added and
  // nothing is removed.
  if (count == 0) return AppendAudit(document, actor, kFailedSignInEvent);
  entries.erase(entry);
  AppendAudit(document, actor, std::string(kFailedSignInEvent) + " (" + std::to_string(count + 1) + " times)");
}

void AppendLockout(json::object &document, std::string_view actor, std::string_view event) {
  json::array &entries = AuditEntries(document);
  auto entry = NewestEntryOf(entries, actor, [](std::string_view text) { return FailedSignInCount(text) > 0; });
  // Failed sign-ins are passed over, and the actor's newest other entry is removed only when it is
  // itself a lockout.
  if (entry != entries.end() && IsLockoutEvent(EventOf(*entry))) entries.erase(entry);
  AppendAudit(document, actor, event);
}

}  // namespace zavora
