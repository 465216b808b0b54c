#pragma once

#include "common/Json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The save of the staff access document ("/api/zavora/rbac/save") as pure
// steps: who may save, the users as they are stored, the administrator rules
// and the new document. Loading, locking, PIN attempt limits and saving are
// the caller's (TZavoraStaffAccess).
namespace zavora {

// Who a save acts for, judged by the sign-in token alone.
struct SaveCaller {
  bool authorised = false;
  // The acting user (a copy: the caller's document may change), if any.
  std::optional<json::object> acting;
};

// While staff access is off anyone may save (acting: the token's user, when
// one is signed in); once it is on, only a token user who may manage users.
// `token_user` is the active user the token signs in, or nullptr.
SaveCaller AuthoriseByToken(const json::object &document, const json::object *token_user);

// The users whose PIN may stand in for a sign-in as the Admin PIN, in
// document order: active, allowed to manage users, with a stored PIN hash.
// Point into `document`.
std::vector<const json::object *> AdminPinHolders(const json::object &document);

// The first holder whose PIN hash of (its id, `pin`) equals its stored one,
// or nullptr.
const json::object *MatchAdminPin(const std::vector<const json::object *> &holders, std::string_view app_slug,
                                  std::string_view pin);

// The users of a save as they are stored. Every object of `sent` (the
// body's array, else the current document's) is copied in order: a blank id
// becomes "usr-<tick>-<index>", `pin` and `hasPin` are removed, a PIN sent
// is hashed into `pinHash`, and a user sent without a PIN or hash keeps the
// hash stored under its id in `current`. Other members stay as sent.
json::array NormaliseUsers(const json::array *sent, const json::object &current, std::string_view app_slug,
                           std::uint64_t tick);

enum class AdministratorCheck {
  kOk,
  kNoAdministrator,        // no active user with the "admin" role id
  kAdministratorNeedsPin,  // staff access on, and no active administrator has a PIN
};

// The rules every saved document keeps: an active administrator, with a PIN
// once staff access is on.
AdministratorCheck CheckAdministrators(const json::array &users, bool enabled);

// Whether a client address is this computer: "" (a request made inside the
// engine), 127.0.0.0/8, "::1" or an IPv4-mapped 127.0.0.0/8. Staff access is
// switched on only from here.
bool IsLoopbackPeer(std::string_view address) noexcept;

// The new document: the switches from the body (each falling back to
// `current`), the body's roles (else the current ones), `users`, and the
// current audit log, in the order the file keeps them.
json::object SavedDocument(const json::object &body, const json::object &current, json::array users);

}  // namespace zavora
