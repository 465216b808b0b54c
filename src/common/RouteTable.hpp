#pragma once

#include "common/HttpMessage.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The engine's one route table: every route of every folder, with the
// permission a signed-in staff member needs to use it. Each folder adds its
// routes in its own AddRoutes(RouteTable &); the engine fills the table once
// before the server starts, and it is only read afterwards, so it needs no
// lock.
namespace zavora {

// What a staff member must be allowed to do for a route, once staff access is
// switched on. Whether a request without a sign-in is let through is decided
// by the access gate from the method and path alone.
enum class Permission {
  kOpen,            // never gated: the page, sign-in itself, status answers
  kAny,             // any signed-in member (reads, and reading POSTs)
  kCreateOrEdit,    // canCreate or canEdit
  kDelete,          // canDelete
  kManageSettings,  // canManageSettings
  kExport,          // canExport or canManageSettings
};

// "open", "any", "create-or-edit", ...: for messages and tests.
std::string_view PermissionName(Permission permission) noexcept;

using RouteHandler = std::function<void(const HttpRequest &, HttpResponse &)>;

// The largest body a route takes unless it says otherwise: room for any form
// the page sends as JSON. A larger one is answered 413 without being kept.
inline constexpr std::uint64_t kDefaultMaxBody = 1ull << 20;
// For the routes that take a whole file or document (an upload, a restore, a
// state import): room for the Base64 of a long recording.
inline constexpr std::uint64_t kLargeMaxBody = 512ull << 20;

// How a route's handler gets a body over kDefaultMaxBody (which waits in a
// file until the gate has let the request through): loaded into `body`, or
// as `spooled_body`, which the handler reads itself.
enum class LargeBody { kLoaded, kSpooled };

struct Route {
  std::string method;  // upper case, or "*" for every method
  std::string path;    // the exact path, or the prefix of a folder route
  bool prefix = false;
  Permission permission = Permission::kOpen;
  RouteHandler handler;
  std::uint64_t max_body = kDefaultMaxBody;
  LargeBody large_body = LargeBody::kLoaded;
};

class RouteTable {
 public:
  // One method and exact path. Throws std::logic_error when the pair is
  // taken: two folders may not answer the same route.
  void Add(std::string method, std::string path, Permission permission, RouteHandler handler);
  // Every path that begins with `prefix`. Prefix routes are tried after the
  // exact ones, in the order they were added, so a folder's catch-all comes
  // after its own routes and the engine adds folders in order of precedence.
  void AddPrefix(std::string method, std::string prefix, Permission permission, RouteHandler handler);
  // Lets the exact route `method` `path` take bodies of up to `bytes` (an
  // upload, a restore, an import). Throws std::logic_error when no such
  // route was added.
  void SetMaxBody(std::string_view method, std::string_view path, std::uint64_t bytes,
                  LargeBody large_body = LargeBody::kLoaded);
  // The same for the prefix route `method` `prefix`: the cap covers every
  // path under it, so an admission hook that knows the paths may narrow it.
  // Throws std::logic_error when no such prefix route was added.
  void SetPrefixMaxBody(std::string_view method, std::string_view prefix, std::uint64_t bytes,
                        LargeBody large_body = LargeBody::kLoaded);

  // What answers a request of `method` that no route serves before the 404:
  // a folder of files such as the page's. It returns false, leaving the
  // response alone, when it has nothing for the path. One per table.
  using Fallback = std::function<bool(const HttpRequest &, HttpResponse &)>;
  void SetFallback(std::string method, Fallback fallback);
  bool RunFallback(std::string_view method, const HttpRequest &request, HttpResponse &response) const;

  // The 404 message for paths under `prefix` that no route serves (the
  // longest matching prefix wins; otherwise kRouteNotFoundMessage).
  void SetNotFound(std::string prefix, std::string message);
  const std::string &NotFoundMessage(std::string_view path) const;

  // The route for an upper-case method and a path, or nullptr.
  const Route *Find(std::string_view method, std::string_view path) const;
  // Every route, exact ones first, in the order they were added.
  std::vector<const Route *> All() const;

 private:
  std::vector<Route> exact_;
  std::map<std::pair<std::string, std::string>, size_t, std::less<>> exact_index_;
  std::vector<Route> prefixes_;
  std::vector<std::pair<std::string, std::string>> not_found_;  // prefix -> message
  std::string fallback_method_;
  Fallback fallback_;
};

// Decides, before any route runs, whether a request may go on. Declared here
// so that dispatch needs no knowledge of staff accounts; the staff access
// folder implements it.
class AccessGate {
 public:
  virtual ~AccessGate() = default;
  // True when the gate refused the request and wrote its answer into
  // `response`. `route` is the route the request would reach, or nullptr.
  // Called on connection threads, any number at once.
  virtual bool Refuse(const HttpRequest &request, const std::string &method, const Route *route,
                      HttpResponse &response) = 0;
  // Whether the caller of a request, known by the sign-in token its query or
  // body carries, may do what `permission` asks: always while staff access is
  // off; with it on, kOpen for everybody, kAny for any signed-in member, the
  // others for a signed-in member who holds them. For routes that answer a
  // caller in part: records kept from nobody signed in, a payment's status
  // without its capture. Any thread.
  virtual bool Allows(std::string_view query, std::string_view body, Permission permission) = 0;
  // Whether Refuse gives its final answer from `head` alone: the request
  // line and headers, before the body has been read (its `body` is empty).
  // When true, a refusal is sent without reading the body. False when the
  // answer may rest on the body. Called on connection threads.
  virtual bool DecidesWithoutBody(const HttpRequest &head) const = 0;
};

// The gate's refusal of a request as if its route needed `permission`, for a
// route whose permission depends on what the request asks (the sections a
// state write names). False, leaving `response` alone, when the gate lets it
// through or there is no gate.
bool RefuseFor(AccessGate *gate, const HttpRequest &request, Permission permission, HttpResponse &response);

// The answer for a path no route serves, outside the folders that set their own.
inline constexpr std::string_view kRouteNotFoundMessage = "Requested route was not found.";

// What a request may do once its line and headers have arrived, before any
// body byte is kept: the gate's refusal when a body follows and the gate can
// tell from the head (written into `response`), else the largest body the
// route takes. The refusal is the answer Dispatch would give for the same
// request.
//
// `consumer`, when an admission hook sets it, takes the body as it arrives in
// place of the route's handler: the server hands it every piece (up to
// `max_body`) and its Finish gives the answer (HttpServer).
struct Admission {
  bool refused = false;
  std::uint64_t max_body = kDefaultMaxBody;
  std::unique_ptr<BodyConsumer> consumer;
};
Admission Admit(const RouteTable &routes, AccessGate *gate, const HttpRequest &head, HttpResponse &response);

// One request's way: finds the route, lets the gate refuse it, runs the
// handler (with a spooled body loaded, unless the route reads it itself),
// and turns anything thrown into a JSON 500 with its message (SendFailure,
// which also logs it).
// `gate` may be null (no staff access). A path without a route gets the JSON
// 404 (after the gate, which may refuse it first).
void Dispatch(const RouteTable &routes, AccessGate *gate, const HttpRequest &request, HttpResponse &response);

}  // namespace zavora
