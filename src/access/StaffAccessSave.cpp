/*
 * Carries out the save of the staff access document as separate pure steps. The caller first
 * authorises the save, either through AuthoriseByToken or, failing that, through AdminPinHolders
 * and then MatchAdminPin. It then turns the sent users into stored ones with NormaliseUsers,
 * builds the next document with SavedDocument, and checks it with CheckAdministrators.
 * IsLoopbackPeer stands apart and judges the client address. No function here reads or writes
 * files or takes locks, and every pointer returned points into the document passed in.
 */
#include "access/StaffAccessSave.hpp"

#include "access/StaffAccessDocument.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"

#include <string>

namespace zavora {

namespace {

constexpr std::string_view kManageUsers = "canManageUsers";

}  // namespace

SaveCaller AuthoriseByToken(const json::object &document, const json::object *token_user) {
  SaveCaller caller;
  const bool enabled = StaffAccessEnabled(document);
  // With staff access off a save is authorised even without a token; the token's user then only
  // supplies the acting name.
  caller.authorised = !enabled;
  // With staff access on, a token user without canManageUsers leaves authorised false and acting
  // empty, so the caller must fall back to the Admin PIN.
  if (token_user && (!enabled || HasPermission(document, *token_user, kManageUsers))) {
    caller.acting = *token_user;
    caller.authorised = true;
  }
  return caller;
}

std::vector<const json::object *> AdminPinHolders(const json::object &document) {
  std::vector<const json::object *> holders;
  const json::array *users = JsonArray(document, "users");
  if (!users) return holders;
  for (const json::value &entry : *users) {
    if (!entry.is_object()) continue;
    const json::object &user = entry.get_object();
    // A holder needs a non-blank stored hash, since without one there is nothing to compare a PIN
    // against.
    if (UserActive(user) && HasPermission(document, user, kManageUsers) && !Trim(JsonString(user, "pinHash")).empty())
      holders.push_back(&user);
  }
  return holders;
}

const json::object *MatchAdminPin(const std::vector<const json::object *> &holders, std::string_view app_slug,
                                  std::string_view pin) {
  // A blank or all-space PIN is refused before any hashing.
  if (Trim(pin).empty()) return nullptr;
  for (const json::object *user : holders) {
    // Each hash is salted with the holder's own id, so the PIN is hashed again for every holder,
    // and the first match in document order wins.
    if (ConstantTimeEquals(PinHash(app_slug, UserId(*user), pin), JsonString(*user, "pinHash"))) return user;
  }
  return nullptr;
}

json::array NormaliseUsers(const json::array *sent, const json::object &current, std::string_view app_slug,
                           std::uint64_t tick) {
  json::array users;
  if (!sent) return users;
  for (size_t i = 0; i < sent->size(); ++i) {
    if (!(*sent)[i].is_object()) continue;
    json::object user = (*sent)[i].get_object();
    std::string id = JsonString(user, "id");
    if (Trim(id).empty()) {
      // Example: with tick 5000, the object at index 2 gets "usr-5000-2". The index counts skipped
      // non-objects too, so ids made in one save stay distinct.
      id = "usr-" + std::to_string(tick) + "-" + std::to_string(i);
      user["id"] = id;
    }
    const std::string pin = Trim(JsonString(user, "pin"));
    // The plain PIN and the view-only hasPin never reach the stored document.
    user.stable_erase("pin");
    user.stable_erase("hasPin");
    if (!pin.empty()) {
      user["pinHash"] = PinHash(app_slug, id, pin);
    } else if (JsonString(user, "pinHash").empty()) {
      const json::object *existing = FindUser(current, id);
      user["pinHash"] = existing ? JsonString(*existing, "pinHash") : std::string();
    }
    users.push_back(std::move(user));
  }
  return users;
}

AdministratorCheck CheckAdministrators(const json::array &users, bool enabled) {
  bool has_admin = false;
  bool admin_has_pin = false;
  for (const json::value &entry : users) {
    if (!entry.is_object()) continue;
    const json::object &user = entry.get_object();
    // Only the role id "admin" counts here, not the full-access roles that HasPermission would
    // also accept.
    if (!UserActive(user) || !EqualsIgnoreCase(JsonString(user, "roleId"), "admin")) continue;
    has_admin = true;
    if (!Trim(JsonString(user, "pinHash")).empty()) admin_has_pin = true;
  }
  if (!has_admin) return AdministratorCheck::kNoAdministrator;
  // With staff access off, an administrator without a PIN passes.
  if (enabled && !admin_has_pin) return AdministratorCheck::kAdministratorNeedsPin;
  return AdministratorCheck::kOk;
}

json::object SavedDocument(const json::object &body, const json::object &current, json::array users) {
  json::object next;
  const json::value *enabled = JsonMember(body, "enabled");
  // A switch sent with the wrong type, such as "enabled":"yes", keeps the current value instead of
  // resetting it.
  next["enabled"] = enabled && enabled->is_bool() ? enabled->get_bool() : StaffAccessEnabled(current);
  const json::value *require_login = JsonMember(body, "requireLoginOnStart");
  next["requireLoginOnStart"] = require_login && require_login->is_bool()
                                    ? require_login->get_bool()
                                    : JsonBool(current, "requireLoginOnStart", false);
  const json::value *auto_lock = JsonMember(body, "autoLockMinutes");
  next["autoLockMinutes"] = auto_lock && auto_lock->is_number() ? JsonInt(body, "autoLockMinutes")
                                                                : JsonInt(current, "autoLockMinutes", 0);
  const json::array *roles = JsonArray(body, "roles");
  if (!roles) roles = JsonArray(current, "roles");
  next["roles"] = roles ? *roles : json::array();
  next["users"] = std::move(users);
  const json::array *audit = JsonArray(current, "auditLog");
  // The audit log always comes from the current document, never from the body.
  next["auditLog"] = audit ? *audit : json::array();
  return next;
}

bool IsLoopbackPeer(std::string_view address) noexcept {
  // An empty address is a request made inside the engine and counts as this computer.
  if (address.empty() || address == "::1") return true;
  if (StartsWithIgnoreCase(address, "::ffff:")) address.remove_prefix(7);
  // A dotted quad whose first part is 127.
  int parts = 0;
  std::string_view rest = address;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // Empty parts, such as "127..0.1" or a trailing dot, and parts of more than three digits are
    // refused. The length limit also keeps value below 1000.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Only exactly four parts pass, so "127.1" is refused, and a fifth part fails here as well.
  return parts == 4;
}

}  // namespace zavora
