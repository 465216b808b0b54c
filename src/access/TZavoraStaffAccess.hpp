#pragma once

#include "access/PinAttemptLimits.hpp"
#include "access/StaffAccessSave.hpp"
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"
#include "suite/TZavoraNotifications.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavora {

// The staff access document as the file holds it now. The parsed document is
// kept and read again only when the file's identity (device, inode, size,
// modification time) changes, so a hand edit still takes effect at the next
// request while an unchanged file costs one stat. Any thread may call Load.
class StaffAccessDocumentCache {
 public:
  explicit StaffAccessDocumentCache(std::filesystem::path file) : file_(std::move(file)) {}
  // The document, or the default one while the file is missing or holds no
  // JSON object. Never throws for a bad file.
  std::shared_ptr<const json::object> Load();

 private:
  const std::filesystem::path file_;
  std::mutex mutex_;  // guards the three below
  bool loaded_ = false;
  std::optional<FileIdentity> identity_;
  std::shared_ptr<const json::object> document_;
};

// Staff accounts, roles and the access gate over the whole local API.
//
// The document lives in zavora_rbac.json; every operation reads it as the file
// holds it at that moment (through the cache above), so a hand edit takes
// effect at the next request. Sign-in tokens ("ZVRSESS-" + 24 hex digits from
// the cryptographic random source) live in memory only, for the life of this
// object, and end at sign-out; a token of a suspended or deleted user signs
// nobody in.
//
// PINs resist guessing: failed PINs, of sign-in and of the save route's Admin
// PIN alike, are counted per user and per client address (PinAttemptLimits),
// and a user or address over its limit is answered 429 with Retry-After until
// its lockout ends, a correct PIN included. A run of failures is one audit
// entry, a lockout another, and the first lockout of a run is a notice to the
// owner (TZavoraNotifications).
//
// Threads: the gate and the routes run on API connection threads. The routes
// hold the manager lock from loading the document until it is saved; the
// gate takes no manager lock (so a restore, which holds it, never stalls
// playback or searches). The token table and the attempt counts have locks of
// their own. Notices are sent after the manager lock is released.
class TZavoraStaffAccess : public AccessGate {
 public:
  // `clock` times the PIN lockouts (empty: the steady clock).
  TZavoraStaffAccess(SuiteCore &core, TZavoraNotifications &notifications, PinAttemptLimits::Clock clock = {});
  TZavoraStaffAccess(const TZavoraStaffAccess &) = delete;
  TZavoraStaffAccess &operator=(const TZavoraStaffAccess &) = delete;

  // Adds "/api/zavora/rbac/config", "login", "logout", "save" and "audit".
  void AddRoutes(RouteTable &routes);

  // The access gate, for every request: refuses with 401 or 403 and its
  // JSON answer, or lets it through.
  bool Refuse(const HttpRequest &request, const std::string &method, const Route *route,
              HttpResponse &response) override;
  bool Allows(std::string_view query, std::string_view body, Permission permission) override;
  // True when the query carries a token: the body's token is then never
  // read, so the answer does not wait for the body.
  bool DecidesWithoutBody(const HttpRequest &head) const override;

 private:
  void Config(SuiteRequest &request, SuiteReply &reply);
  void Login(SuiteRequest &request, SuiteReply &reply);
  void Logout(SuiteRequest &request, SuiteReply &reply);
  void Save(SuiteRequest &request, SuiteReply &reply);
  void Audit(SuiteRequest &request, SuiteReply &reply);

  // Notices for the owner, sent once the manager lock is released.
  using Notices = std::vector<std::string>;
  // A user whose PIN was tried: its id, and its name for the audit log.
  struct PinOwner {
    std::string id;
    std::string actor;
  };

  // Caller holds the manager lock for these four.
  void SignIn(SuiteRequest &request, SuiteReply &reply, Notices &notices);
  void SaveUsersAndRoles(SuiteRequest &request, SuiteReply &reply, Notices &notices);
  // The caller of a save, by token or Admin PIN; nullopt after answering 403
  // (or 429 while the holders or the address are locked out).
  std::optional<SaveCaller> AuthoriseSave(SuiteRequest &request, const json::object &current, std::string_view token,
                                          SuiteReply &reply, Notices &notices);
  // Counts a wrong PIN against each owner and the address; a lockout this
  // starts goes into `document`'s audit log (true when one did) and, the
  // first of a run, into `notices`.
  bool CountFailedPin(json::object &document, const std::string &address, const std::vector<PinOwner> &owners,
                      Notices &notices);

  // Answers 429 with Retry-After while the address or any of the users is
  // locked out.
  bool RefuseWhileLockedOut(const std::string &address, const std::vector<std::string> &user_ids,
                            SuiteReply &reply) const;
  void TellOwner(const Notices &notices) noexcept;
  // The token a save without one hands back: for the acting user, else the
  // owner account of the saved document ("" when it has none).
  std::string IssueSaveToken(const json::object &saved, const std::optional<json::object> &acting);

  // A read-modify-write holds the manager lock around these two.
  json::object LoadDocument();
  void SaveDocument(const json::object &document) const;
  // The active user the token signs in, or nullptr. Points into `document`.
  const json::object *UserForToken(const json::object &document, std::string_view token) const;
  // The sign-in token a request carries: query "_zvr_tok", else the body's
  // "_zvrToken" (a body that is not a JSON object carries none).
  static std::string RequestToken(std::string_view query, std::string_view body);
  std::string IssueToken(const std::string &user_id);
  void ForgetToken(std::string_view token);
  // The config view for `token`. With staff access on, the users and the
  // audit log are left out for a token that signs nobody in, unless
  // `authorised` (the answer of a save the caller was allowed to make).
  json::object ConfigView(const json::object &document, std::string_view token, bool authorised = false) const;

  SuiteCore &core_;
  TZavoraNotifications &notifications_;
  StaffAccessDocumentCache documents_;
  PinAttemptLimits limits_;
  mutable std::mutex tokens_mutex_;            // guards tokens_
  std::map<std::string, std::string> tokens_;  // upper-case token -> user id
};

}  // namespace zavora
