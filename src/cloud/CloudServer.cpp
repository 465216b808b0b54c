/*
 * Sends every HTTP request of the service to the feature that answers it. A route table, filled
 * once in the constructor, maps fixed paths and three path prefixes to handlers that split the
 * rest of the path themselves. A GET fallback serves the pages in the ui folder. Before a body
 * arrives, AdmitRequest checks the route, narrows its body cap per suite call, and hands a backup
 * upload's body to the vault's decoder. Start builds the HttpServer with HandleRequest and
 * AdmitRequest as its two callbacks.
 */
#include "cloud/CloudServer.hpp"

#include "cloud/ReleaseRules.hpp"
#include "common/Text.hpp"

#include <algorithm>
#include <cstdint>

namespace zavora::cloud {

namespace {

constexpr std::string_view kSuitePrefix = "/api/suite/";
constexpr std::string_view kRoomsPrefix = "/api/rooms/";
constexpr std::string_view kAppsPrefix = "/apps/";
constexpr std::string_view kUiPrefix = "/cloud-ui/";
constexpr std::string_view kBadBackupId = "That backup id is not valid.";

// Chooses the type from the name's ending alone: "app.js" gets text/javascript, while "data.json"
// or a name with no ending gets application/octet-stream.
std::string_view ContentTypeOf(std::string_view name) {
  if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
  if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
  if (EndsWith(name, ".svg")) return "image/svg+xml";
  if (EndsWith(name, ".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

CloudServer::CloudServer(CloudContext &context, std::string public_url, std::filesystem::path ui_dir)
    : context_(context),
      ui_dir_(std::move(ui_dir)),
      vault_(context),
      rooms_(context),
      desk_(context),
      admin_(context),
      releases_(context, std::move(public_url)) {
  // Runs in the body, so every feature member and routes_ already exist; the handlers registered
  // here capture this and reach those members on later requests.
  AddRoutes();
}

// Stops serving before any member is destroyed, so no request still in flight reaches the route
// table or a feature object whose handler captured this.
CloudServer::~CloudServer() { Stop(); }

void CloudServer::AddRoutes() {
  routes_.Add("GET", "/api/health", Permission::kOpen, [](const HttpRequest &, HttpResponse &r) {
    SendJson(r, 200, ToJson(json::object{{"ok", true}, {"service", "zavora-cloud"}, {"version", kCloudVersion}}));
  });
  routes_.Add("POST", "/api/suite/support-ticket", Permission::kOpen,
              [this](const HttpRequest &q, HttpResponse &r) { desk_.Ticket(q, r); });
  routes_.Add("POST", "/api/suite/error-report", Permission::kOpen,
              [this](const HttpRequest &q, HttpResponse &r) { desk_.ErrorReport(q, r); });
  // AdminRoutes registers its own paths in the same table.
  admin_.AddRoutes(routes_);
  routes_.AddPrefix("POST", std::string(kSuitePrefix), Permission::kOpen,
                    [this](const HttpRequest &q, HttpResponse &r) { SuitePost(q, r); });
  // The suite's calls share one prefix route: its cap is the largest any of
  // them takes, narrowed per call by AdmitRequest (which also hands the
  // backup upload's body to its decoder as it arrives). A large push stays
  // in its file until the push may go on (RoomRoutes::Push loads it);
  // SuitePost loads a large body for the other calls.
  routes_.SetPrefixMaxBody("POST", kSuitePrefix,
                           std::max(context_.Settings().upload_body_bytes, context_.Settings().push_body_bytes),
                           LargeBody::kSpooled);
  // Only GET reaches SuiteGet and only POST reaches SuitePost; the same prefix under another
  // method finds neither.
  routes_.AddPrefix("GET", std::string(kSuitePrefix), Permission::kOpen,
                    [this](const HttpRequest &q, HttpResponse &r) { SuiteGet(q, r); });
  routes_.AddPrefix("POST", std::string(kRoomsPrefix), Permission::kOpen,
                    [this](const HttpRequest &q, HttpResponse &r) { RoomApi(q, r); });
  routes_.AddPrefix("GET", std::string(kAppsPrefix), Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) {
    // Passes the rest of the path as the product name: "/apps/notes" gives "notes".
    releases_.ProductPage(std::string_view(q.path).substr(kAppsPrefix.size()), q, r);
  });
  // ServePage answers false when it has no page for the path, so the fallback does not answer.
  routes_.SetFallback("GET", [this](const HttpRequest &q, HttpResponse &r) { return ServePage(q, r); });
}

void CloudServer::SuitePost(const HttpRequest &request, HttpResponse &response) {
  // Splits the path after the prefix: "/api/suite/notes/cloud-backup/download/bk_1" gives
  // ["notes", "cloud-backup", "download", "bk_1"].
  std::vector<std::string> parts = Split(std::string_view(request.path).substr(kSuitePrefix.size()), '/');
  if (parts.size() < 3 || !IsAppSlug(parts[0])) return SendError(response, 404, kRouteNotFoundMessage);
  const std::string &slug = parts[0];
  const std::string &area = parts[1];
  const std::string &call = parts[2];
  // The push is checked before any body is loaded, so a large push stays in its spool file here.
  if (area == "cloud-sync" && call == "push" && parts.size() == 3) return rooms_.Push(slug, request, response);
  // Works on a copy whose spooled_body is reset, so the recursive call goes straight to the checks
  // below. The push has already returned above, so it never reaches this point.
  if (request.spooled_body) {
    HttpRequest loaded = request;
    loaded.body = request.spooled_body->ReadAll();
    loaded.spooled_body.reset();
    return SuitePost(loaded, response);
  }
  if (area == "cloud-backup") {
    // Upload and status take exactly three segments; "cloud-backup/upload/x" falls through to 404.
    if (parts.size() == 3 && call == "upload") return vault_.Upload(slug, request, response);
    if (parts.size() == 3 && call == "status") return vault_.Status(slug, request, response);
    if (call == "download" || call == "delete") {
      // The id is one segment: anything that splits into more is no id.
      if (parts.size() != 4) return SendError(response, 400, kBadBackupId);
      if (call == "download") return vault_.Download(slug, parts[3], request, response);
      return vault_.Delete(slug, parts[3], request, response);
    }
  }
  // Any other area or call, and a download or delete under another area, ends here.
  SendError(response, 404, kRouteNotFoundMessage);
}

void CloudServer::SuiteGet(const HttpRequest &request, HttpResponse &response) {
  // Splits at the first slash only: "notes/releases/a/b" gives slug "notes" and tail
  // "releases/a/b".
  std::string_view rest = std::string_view(request.path).substr(kSuitePrefix.size());
  std::size_t slash = rest.find('/');
  std::string_view slug = rest.substr(0, slash);
  // A path with no slash after the slug, such as "/api/suite/notes", names no call.
  if (slash == std::string_view::npos || !IsAppSlug(slug)) return SendError(response, 404, kRouteNotFoundMessage);
  std::string_view tail = rest.substr(slash + 1);
  if (tail == "update-manifest") return releases_.Manifest(slug, request, response);
  // 9 is the length of "releases/", so the download gets "a/b" in the example above.
  if (StartsWith(tail, "releases/")) return releases_.Download(slug, tail.substr(9), response);
  SendError(response, 404, kRouteNotFoundMessage);
}

void CloudServer::RoomApi(const HttpRequest &request, HttpResponse &response) {
  std::string_view rest = std::string_view(request.path).substr(kRoomsPrefix.size());
  // Splits at the last slash, so the code is everything before the final segment: "ABC/state"
  // gives code "ABC" and call "state".
  std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return SendError(response, 404, kRouteNotFoundMessage);
  std::string_view code = rest.substr(0, slash);
  std::string_view call = rest.substr(slash + 1);
  if (call == "state") return rooms_.State(code, request, response);
  if (call == "actions") return rooms_.Actions(code, request, response);
  SendError(response, 404, kRouteNotFoundMessage);
}

bool CloudServer::ServePage(const HttpRequest &request, HttpResponse &response) const {
  std::string name;
  // Maps the fixed page paths to their files. An empty path gives index.html. Any other path under
  // /cloud-ui/ is taken as the file name itself.
  if (request.path == "/rooms" || request.path == "/rooms/") name = "rooms.html";
  else if (request.path == "/admin" || request.path == "/admin/") name = "admin.html";
  else if (request.path.empty()) name = "index.html";
  else if (StartsWith(request.path, kUiPrefix)) name = request.path.substr(kUiPrefix.size());
  else return false;
  // FileInFolder's nullopt and a failed open both end in false, so a missing page is left
  // unanswered by the fallback.
  std::optional<std::filesystem::path> file = FileInFolder(ui_dir_, name);
  std::uint64_t size = 0;
  std::optional<UniqueFd> fd = file ? OpenForReading(*file, &size) : std::nullopt;
  if (!fd) return false;
  response.status = 200;
  response.content_type = std::string(ContentTypeOf(name));
  // Pages are revalidated on each load. nosniff keeps browsers to the type set above. DENY and
  // frame-ancestors 'none' refuse framing. The policy limits content to the same origin, with
  // images also allowed as data: URIs.
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.SetHeader("X-Frame-Options", "DENY");
  response.SetHeader("Referrer-Policy", "no-referrer");
  response.SetHeader("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'");
  // Sends from offset 0 for the size reported when the file was opened.
  response.SendFile(std::move(*fd), 0, size);
  return true;
}

namespace {

// The app's slug when `head` is a backup upload ("" otherwise).
std::string UploadSlug(const HttpRequest &head) {
  // Returns a slug only for POST /api/suite/<slug>/cloud-backup/upload with exactly three segments
  // and a valid slug. The method is compared upper-cased.
  if (UpperAscii(head.method) != "POST" || !StartsWith(head.path, kSuitePrefix)) return {};
  std::vector<std::string> parts = Split(std::string_view(head.path).substr(kSuitePrefix.size()), '/');
  if (parts.size() == 3 && IsAppSlug(parts[0]) && parts[1] == "cloud-backup" && parts[2] == "upload") return parts[0];
  return {};
}

}  // namespace

std::uint64_t CloudServer::SuiteBodyCap(const HttpRequest &head) const {
  // UINT64_MAX leaves the route's own cap in place when AdmitRequest takes the minimum.
  if (UpperAscii(head.method) != "POST" || !StartsWith(head.path, kSuitePrefix)) return UINT64_MAX;
  // Unlike UploadSlug, this does not check the slug; SuitePost still answers a bad slug with 404.
  std::vector<std::string> parts = Split(std::string_view(head.path).substr(kSuitePrefix.size()), '/');
  if (parts.size() == 3 && parts[1] == "cloud-backup" && parts[2] == "upload")
    return context_.Settings().upload_body_bytes;
  if (parts.size() == 3 && parts[1] == "cloud-sync" && parts[2] == "push") return context_.Settings().push_body_bytes;
  // Every other suite POST, such as status, download or delete, is held to kDefaultMaxBody.
  return kDefaultMaxBody;
}

Admission CloudServer::AdmitRequest(const HttpRequest &head, HttpResponse &response) {
  Admission admission = Admit(routes_, nullptr, head, response);
  // A refused request goes back as Admit left it: no cap is narrowed and no upload is begun.
  if (admission.refused) return admission;
  // The suite prefix's cap is the larger of the upload and push caps. A push narrows it to
  // push_body_bytes, an upload to upload_body_bytes.
  admission.max_body = std::min(admission.max_body, SuiteBodyCap(head));
  // An upload is decoded into its archive as it arrives, never kept whole.
  if (std::string slug = UploadSlug(head); !slug.empty()) admission.consumer = vault_.BeginUpload(slug, head);
  return admission;
}

void CloudServer::HandleRequest(const HttpRequest &request, HttpResponse &response) const {
  Dispatch(routes_, nullptr, request, response);
}

bool CloudServer::Start(std::uint16_t port, bool loopback_only) {
  HttpServer::Options options;
  options.loopback_only = loopback_only;
  // Large bodies (pushes of the state) wait in the data folder: its disk
  // has room for them, where /tmp may be small or in memory. Uploads are
  // never kept: they are decoded as they arrive (VaultRoutes::BeginUpload).
  options.spool_folder = context_.Settings().data_dir;
  // Both callbacks capture this, so the server must stop before this object goes; the destructor
  // calls Stop.
  server_ = std::make_unique<HttpServer>(
      [this](const HttpRequest &q, HttpResponse &r) { HandleRequest(q, r); }, options,
      [this](const HttpRequest &head, HttpResponse &r) { return AdmitRequest(head, r); });
  return server_->Start(port);
}

void CloudServer::Stop() noexcept {
  // Before Start has built the server there is nothing to stop.
  if (server_) server_->Stop();
}

}  // namespace zavora::cloud
