#pragma once

#include "common/Json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// The staff access document (zavora_rbac.json): switches, roles, users with
// PIN hashes, and the audit log; and the rules read from it. Pure functions:
// loading, saving and locking are the caller's (TZavoraStaffAccess).
namespace zavora {

inline constexpr std::size_t kMaxAuditEntries = 100;
// An entry's actor and event are cut to this many bytes, and the log keeps
// no more entries than fit this many bytes of JSON: the audit route is open,
// and every sign-in reads the whole document.
inline constexpr std::size_t kMaxAuditFieldBytes = 2 * 1024;
inline constexpr std::size_t kMaxAuditLogBytes = 128 * 1024;
inline constexpr std::string_view kDefaultAdminId = "usr-admin";

// The document used while the file is missing or damaged: staff access off,
// the five built-in roles, the owner account without a PIN.
json::object DefaultStaffAccessDocument(std::string_view created_at);

// Replaces the description of a built-in role that still holds the words of
// an earlier version with this version's; a description the owner wrote stays.
void UpdateBuiltInRoleTexts(json::object &document);

// `enabled`, false unless it is the boolean true.
bool StaffAccessEnabled(const json::object &document);

// 64 upper-case hex digits of SHA-256(PIN label + app slug + "|" + user id +
// "|" + PIN), id and PIN trimmed; "" for an empty PIN.
std::string PinHash(std::string_view app_slug, std::string_view user_id, std::string_view pin);

// The first user whose `id` or else `username` equals `name` ignoring ASCII
// case; nullptr for a blank name or no match. Points into `document`.
const json::object *FindUser(const json::object &document, std::string_view name);
// The role whose `id` equals `role_id` ignoring ASCII case, or nullptr.
const json::object *FindRole(const json::object &document, std::string_view role_id);

// `active`, true unless it is the boolean false.
bool UserActive(const json::object &user);
// The trimmed `id` of a user.
std::string UserId(const json::object &user);

// Whether `user` holds `permission` (a member of the permission set): an
// active user passes through a full-access role or an "admin" role id, else
// by its own actions (custom permissions) or its role's.
bool HasPermission(const json::object &document, const json::object &user, std::string_view permission);

// A copy of the user for answers: `pinHash` and `pin` removed, `hasPin` added.
json::object UserView(const json::object &user);

// Puts an audit entry (now, actor, event, each cut to kMaxAuditFieldBytes)
// in front and keeps the newest 100, fewer when they pass kMaxAuditLogBytes.
void AppendAudit(json::object &document, std::string_view actor, std::string_view event);

inline constexpr std::string_view kFailedSignInEvent = "Failed PIN sign-in attempt blocked";
// Every lockout event ends with this.
inline constexpr std::string_view kLockoutEventEnd = " after repeated incorrect PINs";

// A failed PIN of `actor`. A run of failures is one entry, so that a guessing
// run cannot push older entries out: when the actor's newest entry (lockout
// entries aside) is already a failed sign-in, it is counted up ("Failed PIN
// sign-in attempt blocked (12 times)") and moved to the front with the time
// of now; otherwise a new entry is put in front.
void AppendFailedSignIn(json::object &document, std::string_view actor);
// A lockout of `actor` (`event` ends with kLockoutEventEnd): renews the
// actor's newest lockout entry in the same way (failed sign-ins aside), or
// puts a new one in front.
void AppendLockout(json::object &document, std::string_view actor, std::string_view event);

}  // namespace zavora
