/*
 * Builds the suite manager around its core. The constructors create the core and then the
 * notifications from it. AddRoutes registers the shared resources, the icon, the suite routes and
 * a 404 fallback for the suite prefix. Start creates the scheduler thread, which runs the
 * due-checks and background passes, and one update check thread. Stop raises the core's stop
 * signal before it destroys those threads, so their waits end and their joins return.
 * BackgroundPass keeps passes from overlapping with a flag in the core's state, guarded by the
 * manager lock; the handlers read and write record files through the core under that same lock.
 */
#include "suite/TZavoraManager.hpp"

#include "common/Files.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "outside/DesktopBrowser.hpp"
#include "suite/IntegrationSettings.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"
#include "suite/TZavoraBackupSchedulerThread.hpp"
#include "suite/TZavoraBgThread.hpp"

#include <algorithm>

namespace zavora {

namespace {

namespace fs = std::filesystem;

// AddRoutes gives this prefix to SetNotFound, so an unmatched path under it gets kNotAvailable.
constexpr std::string_view kSuitePrefix = "/api/zavora/";
constexpr std::string_view kNotAvailable = "Requested action is not available.";

// Shown when the ui folder has no "app-icon.png".
constexpr std::string_view kBuiltInIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
    "<rect width=\"64\" height=\"64\" rx=\"16\" fill=\"#047857\"/>"
    "<text x=\"32\" y=\"42\" text-anchor=\"middle\" font-family=\"sans-serif\" font-weight=\"900\" "
    "font-size=\"28\" fill=\"#fff\">Z</text></svg>";

// The fixed answer of SaveIntegrations, whatever the body changed.
constexpr std::string_view kIntegrationsSaved =
    "{\"ok\":true,\"message\":\"Saved Paystack, MSpace Bulk SMS & Hardware preferences.\"}";
constexpr std::string_view kOpened = "{\"ok\":true,\"opened\":true}";
constexpr std::string_view kBadBrowserUrl = "Invalid or unsupported browser URL.";
constexpr std::string_view kNoBrowser = "No web browser could be started on this computer.";

// The service's health answer: a JSON object whose `ok` is true.
constexpr std::string_view kHealthPath = "/api/health";

// One served ui file: the route path, the file name looked up in the ui folder and then in the
// common folder, its content type, and the body sent with status 200 when neither file exists.
struct SharedResource {
  std::string_view path;
  std::string_view file;
  std::string_view content_type;
  std::string_view missing_body;
};
constexpr SharedResource kSharedResources[] = {
    {"/zavora-mobile-first.css", "zavora-mobile-first.css", "text/css; charset=utf-8",
     "/* zavora-mobile-first.css not found */"},
    {"/zavora-shell.js", "zavora-shell.js", "application/javascript; charset=utf-8",
     "/* zavora-shell not found */"},
};

// Any JSON kind passes, not only objects, so callers check the kind themselves; text that does not
// parse gives `fallback`.
json::value ParsedOr(std::string_view text, json::value fallback) {
  std::optional<json::value> value = ParseJson(text);
  return value ? std::move(*value) : std::move(fallback);
}

}  // namespace

// core_ is declared before notifications_, so the notifications are given a core that is already
// built.
TZavoraManager::TZavoraManager(std::string app_slug, std::string app_name, AppFolders folders, std::uint16_t port,
                               bool lan_served)
    : core_(app_slug, app_name, std::move(folders), port, lan_served), notifications_(core_) {}

TZavoraManager::TZavoraManager(std::string app_slug, std::string app_name, std::filesystem::path app_dir,
                               std::uint16_t port, bool lan_served)
    : TZavoraManager(std::move(app_slug), std::move(app_name), AppFolders::Beside(std::move(app_dir)), port,
                     lan_served) {}

// Stop can run more than once, so an earlier explicit call is harmless.
TZavoraManager::~TZavoraManager() { Stop(); }

void TZavoraManager::AddRoutes(RouteTable &routes) {
  // The lambda captures `path`, a string_view into the constexpr table, so it stays valid for the
  // life of the program.
  for (const SharedResource &resource : kSharedResources) {
    std::string_view path = resource.path;
    AddSuiteRoute(routes, "GET", std::string(path), Permission::kOpen,
                  [this, path](SuiteRequest &, SuiteReply &r) { ServeSharedResource(path, r); });
  }
  AddSuiteRoute(routes, "GET", "/app-icon.png", Permission::kOpen,
                [this](SuiteRequest &, SuiteReply &r) { ServeSharedResource("/app-icon.png", r); });
  AddSuiteRoute(routes, "GET", "/api/zavora/info", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { Info(q, r); });
  AddSuiteRoute(routes, "GET", "/api/zavora/sync/ping", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { SyncPing(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/open-url", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { OpenUrl(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/integrations", Permission::kManageSettings,
                [this](SuiteRequest &q, SuiteReply &r) { SaveIntegrations(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/cloud/test", Permission::kManageSettings,
                [this](SuiteRequest &q, SuiteReply &r) { TestCloudService(q, r); });
  notifications_.AddRoutes(routes);
  // Set after every suite route and the notification routes are added; any other "/api/zavora/"
  // path then answers 404.
  routes.SetNotFound(std::string(kSuitePrefix), std::string(kNotAvailable));
}

// The two task lists are read by the threads without a lock, so tasks may only be added before
// Start().
void TZavoraManager::AddDueCheck(Task task) { due_checks_.push_back(std::move(task)); }

void TZavoraManager::AddBackgroundStep(Task task) { background_steps_.push_back(std::move(task)); }

// The checks run in the order added, and none starts once a stop is asked for. An exception from
// one goes to the scheduler, which logs it, and the later checks wait for the next tick.
void TZavoraManager::RunDueChecks() {
  for (const Task &task : due_checks_) {
    if (core_.Stopping()) return;
    task();
  }
}

void TZavoraManager::Start() {
  // A non-null scheduler_ means Start has already run, so a second call creates no further
  // threads.
  if (scheduler_) return;
  scheduler_ = std::make_unique<TZavoraBackupSchedulerThread>(
      core_, [this] { RunDueChecks(); }, [this] { BackgroundPass(); });
  StartUpdateCheck();
}

void TZavoraManager::Stop() {
  // The stop signal comes first so that a running task and the update checks' 1.2 s waits end
  // early; the reset and the clear then destroy the threads, and their destructors join.
  core_.RequestStop();
  scheduler_.reset();
  std::lock_guard<std::mutex> guard(threads_mutex_);
  update_checks_.clear();
}

void TZavoraManager::StartUpdateCheck() {
  std::lock_guard<std::mutex> guard(threads_mutex_);
  // Checked under the mutex: Stop raises the signal before it takes the mutex to clear the list,
  // so no thread is added after that clear.
  if (core_.Stopping()) return;
  // Finished threads are reaped here; destroying one that has already ended joins it at once.
  update_checks_.erase(std::remove_if(update_checks_.begin(), update_checks_.end(),
                                      [](const auto &thread) { return thread->Finished(); }),
                       update_checks_.end());
  update_checks_.push_back(std::make_unique<TZavoraBgThread>(core_, [this] { BackgroundPass(); }));
}

void TZavoraManager::BackgroundPass() {
  {
    // Test-and-set under the lock, released before the steps run, so requests that need the lock
    // are not held up for the length of a pass.
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    if (core_.State().background_pass_running) return;
    core_.State().background_pass_running = true;
  }
  // Clears the mark on every way out: the early return on stop, the end of the loop, or an
  // exception that is not a std::exception leaving the loop.
  struct ClearMark {
    SuiteCore &core;
    ~ClearMark() {
      std::lock_guard<std::recursive_mutex> guard(core.Lock());
      core.State().background_pass_running = false;
    }
  } clear_mark{core_};
  // Each feature's step (queued support tickets, the background team sync,
  // the update check), skipped once a stop is asked for.
  for (const Task &step : background_steps_) {
    if (core_.Stopping()) return;
    try {
      step();
    } catch (const std::exception &) {
      // A step that fails leaves the next ones to run; each keeps its own
      // outcome in its record file.
      LogCurrentException(LogLevel::kWarning, "suite", "A step of the background pass");
    }
  }
}

void TZavoraManager::ServeSharedResource(std::string_view path, SuiteReply &reply) const {
  reply.status = 200;
  // The icon is the PNG from the ui folder if it can be read, and the built-in SVG otherwise; the
  // content type tells the browser which one it got.
  if (path == "/app-icon.png") {
    if (auto bytes = ReadWholeFile(core_.UiDir() / "app-icon.png")) {
      reply.content_type = "image/png";
      reply.body = std::move(*bytes);
    } else {
      reply.content_type = "image/svg+xml";
      reply.body = std::string(kBuiltInIcon);
    }
    return;
  }
  for (const SharedResource &resource : kSharedResources) {
    if (path != resource.path) continue;
    const fs::path name{std::string(resource.file)};
    // Tries the ui folder first, then the sibling "common" folder of the app folder, e.g.
    // AppDir()/../common/zavora-shell.js.
    std::optional<std::string> text = ReadWholeFile(core_.UiDir() / name);
    if (!text) text = ReadWholeFile(core_.AppDir() / ".." / "common" / name);
    reply.content_type = std::string(resource.content_type);
    reply.body = text ? std::move(*text) : std::string(resource.missing_body);
  }
}

void TZavoraManager::Info(SuiteRequest &request, SuiteReply &reply) {
  // With staff access on, the business's records are for its members: for
  // nobody signed in they are empty, and the answer says why.
  const bool member = core_.CallerMay(request, Permission::kAny);
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  const SuiteState &state = core_.State();
  json::object info;
  info["ok"] = true;
  // signedIn appears only for non-members; members get no such field.
  if (!member) info["signedIn"] = false;
  info["appSlug"] = core_.AppSlug();
  info["appName"] = core_.AppName();
  info["version"] = suite::kSuiteVersion;
  info["platform"] = suite::kPlatformTag;
  info["machineId"] = core_.MachineId();
  // A phone can open the page only where the server listens on the network.
  info["lanPhoneURL"] =
      core_.LanServed() ? Format("http://%s:%d/", core_.LanAddress().c_str(), int(core_.Port())) : std::string();
  const ServiceAddress service = core_.ServiceFor(SuiteCore::ServiceCalls::kSuite, BuiltInVendorBaseAddress());
  info["productPageURL"] = service.base + "/apps/" + core_.AppSlug();
  info["update"] = json::object{
      {"status", state.update_status},
      {"currentVersion", suite::kSuiteVersion},
      {"latestVersion", state.latest_version},
      {"releaseNotes", state.release_notes},
      {"readyToRestart", state.update_status == "ready_to_restart" && !state.staged_update_file.empty()},
      // False for a copy the package manager updates: nothing is downloaded.
      {"selfUpdate", core_.SelfUpdate()}};
  info["integrations"] = IntegrationsView(core_.LoadIntegrations());
  // A profile saved by an older version may hold sign-in tokens: never shown.
  info["businessProfile"] = member ? WithoutSignInMembers(core_.LoadObject(suite::kBusinessFile)) : json::object();
  info["notifications"] = core_.LoadArray(suite::kNotificationsFile);
  // The hardware field is present only when the cached scan text parses to a JSON object; an empty
  // or malformed cache leaves it out.
  json::value hardware = ParsedOr(state.hardware_scan_cache, nullptr);
  if (hardware.is_object()) info["hardware"] = std::move(hardware);
  // Non-members get empty arrays here and an empty profile above, while the notifications are sent
  // to every caller.
  info["smsLogs"] = member ? core_.LoadArray(suite::kSmsLogFile) : json::array();
  info["tickets"] = member ? core_.LoadArray(suite::kTicketsFile) : json::array();
  // The address the support and update screens name, and who chose it.
  info["cloudService"] = json::object{{"address", service.shown},
                                      {"from", ServiceAddressSourceName(service.source)}};
  reply.Json(200, ToJson(info));
}

void TZavoraManager::SyncPing(SuiteRequest &, SuiteReply &reply) {
  // Built with Format and without the lock; unlike Info, lanPhoneURL is always filled in, whether
  // or not the server is LAN-served.
  reply.Json(200, Format("{\"ok\":true,\"appSlug\":\"%s\",\"appName\":\"%s\",\"version\":\"%s\",\"machineId\":"
                         "\"%s\",\"port\":%d,\"lanPhoneURL\":\"http://%s:%d/\"}",
                         JsonEscape(core_.AppSlug()).c_str(), JsonEscape(core_.AppName()).c_str(),
                         std::string(suite::kSuiteVersion).c_str(), core_.MachineId().c_str(), int(core_.Port()),
                         core_.LanAddress().c_str(), int(core_.Port())));
}

void TZavoraManager::OpenUrl(SuiteRequest &request, SuiteReply &reply) {
  const std::string url = Trim(JsonString(request.Body(), "url"));
  // An address the check rejects gets 422. A valid one that no browser could open gets status 200
  // with the error envelope, and both carry opened:false.
  if (!IsOpenableWebAddress(url)) return reply.Error(422, kBadBrowserUrl, {{"opened", false}});
  if (!OpenWebAddress(url)) return reply.Error(200, kNoBrowser, {{"opened", false}});
  reply.Json(200, std::string(kOpened));
}

void TZavoraManager::SaveIntegrations(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  // The address is checked before the lock is taken and the file is loaded, so a bad address
  // leaves the settings untouched; a cloudServiceUrl that is not a string skips this check.
  if (const json::value *url = JsonMember(body, "cloudServiceUrl"); url && url->is_string()) {
    std::string problem = CloudServiceUrlProblem(url->get_string());
    if (!problem.empty()) return reply.Error(422, problem);
  }
  // The lock is held around the whole load, apply and save, so two saves cannot interleave and
  // lose each other's changes.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object settings = core_.LoadIntegrations();
  ApplyIntegrationChanges(settings, body);
  core_.Save(suite::kIntegrationsFile, settings);
  reply.Json(200, std::string(kIntegrationsSaved));
}

void TZavoraManager::TestCloudService(SuiteRequest &request, SuiteReply &reply) {
  const std::string given = Trim(JsonString(request.Body(), "cloudServiceUrl"));
  ServiceAddress service;
  // A blank address tests the one in use; otherwise the given text is checked and then used as the
  // only address.
  if (given.empty()) {
    service = core_.ServiceFor(SuiteCore::ServiceCalls::kSuite, BuiltInVendorBaseAddress());
  } else {
    std::string problem = CloudServiceUrlProblem(given);
    // Unlike the other failures, the 422 answer names the address exactly as the caller typed it.
    if (!problem.empty()) return reply.Json(422, ErrorJson(problem, {}, "\"address\":" + JsonQuote(given)));
    service = ChooseServiceAddress("", given, "");
  }
  const std::string address = "\"address\":" + JsonQuote(service.shown);
  // The stop predicate lets shutdown cut the request short; no lock is held across it.
  WebReply health = SuiteJsonRequest("GET", service.base + std::string(kHealthPath), "",
                                     [this] { return core_.Stopping(); });
  // A request that did not complete at all gives 502 without an HTTP status.
  if (!health.success)
    return reply.Json(502, ErrorJson("Could not connect to Zavora Cloud at " + service.shown + ".", {}, address));
  std::optional<json::value> answer = ParseJson(health.body);
  // Success needs a 2xx status, a JSON object body and ok:true. For example, a server that answers
  // 200 with an HTML page fails the parse and gets 502 naming HTTP 200.
  if (health.status < 200 || health.status >= 300 || !answer || !answer->is_object() ||
      !JsonBool(answer->get_object(), "ok", false))
    return reply.Json(502, ErrorJson(Format("%s answered, but not as a Zavora Cloud service (HTTP %ld).",
                                            service.shown.c_str(), health.status),
                                     {}, address));
  json::object body{{"ok", true},
                    {"address", service.shown},
                    {"message", "Zavora Cloud answers at " + service.shown + "."}};
  // The service's version is passed on only when it is a string.
  if (const json::value *version = JsonMember(answer->get_object(), "version"); version && version->is_string())
    body["version"] = *version;
  reply.Json(200, ToJson(body));
}

}  // namespace zavora
