#include "startup/Engine.hpp"

#include "access/StaffAccessDocument.hpp"
#include "access/TZavoraStaffAccess.hpp"
#include "api/StateRoutes.hpp"
#include "api/TRadioApiThread.hpp"
#include "api/UiRoutes.hpp"
#include "backup/TZavoraBackups.hpp"
#include "business/TZavoraBusiness.hpp"
#include "common/Json.hpp"
#include "common/Log.hpp"
#include "hardware/TZavoraHardware.hpp"
#include "messaging/TZavoraMessaging.hpp"
#include "payments/TZavoraPayments.hpp"
#include "listener/ListenerService.hpp"
#include "media/TSharedMediaManager.hpp"
#include "startup/Host.hpp"
#include "stations/StationServices.hpp"
#include "store/TRadioDB.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/TZavoraManager.hpp"
#include "sync/TZavoraSync.hpp"
#include "updates/TZavoraUpdates.hpp"

#include <pthread.h>

#include <chrono>

namespace zavora {

namespace {

constexpr const char *kAppTitle = "Zavora Radio: Live FM & World";

// The `lanAccess` member of the settings: whether phones and other computers
// on the network may reach the engine. Missing or not a boolean: true.
bool LanAccessSetting(TRadioDB &db) {
  return JsonBool(ParseObjectOrEmpty(db.GetSection("settings", "{}")), "lanAccess", true);
}

// Time for the restart route's answer to reach its caller before the server
// stops (stopping closes the connections that are still open).
constexpr std::chrono::milliseconds kRestartAnswerGrace{300};

}  // namespace

Engine::Engine(std::filesystem::path app_dir, std::uint16_t port, const char *listen_env)
    : Engine(AppFolders::Beside(std::move(app_dir)), port, listen_env) {}

Engine::Engine(AppFolders folders, std::uint16_t port, const char *listen_env)
    : folders_(std::move(folders)), port_(port) {
  db_ = std::make_unique<TRadioDB>(folders_.DataDir() / "zavora_radio.sqlite3", folders_.app_dir);
  HttpServer::Options server;
  server.loopback_only = ListenOnLoopbackOnly(listen_env, LanAccessSetting(*db_));
  suite_ = std::make_unique<TZavoraManager>(kAppSlug, kAppTitle, folders_, port_, !server.loopback_only);
  staff_ = std::make_unique<TZavoraStaffAccess>(suite_->Core(), suite_->Notifications());
  // The suite's routes that answer some callers in part ask the gate.
  suite_->Core().SetAccessGate(staff_.get());
  backups_ = std::make_unique<TZavoraBackups>(suite_->Core(), suite_->Notifications());
  business_ = std::make_unique<TZavoraBusiness>(suite_->Core());
  TZavoraSync::Options sync_options;
  sync_options.staff_access_on = [this] {
    return StaffAccessEnabled(suite_->Core().LoadObject(suite::kStaffAccessFile));
  };
  sync_ = std::make_unique<TZavoraSync>(suite_->Core(), std::move(sync_options));
  updates_ = std::make_unique<TZavoraUpdates>(*suite_);
  hardware_ = std::make_unique<TZavoraHardware>(suite_->Core());
  messaging_ = std::make_unique<TZavoraMessaging>(suite_->Core());
  payments_ = std::make_unique<TZavoraPayments>(suite_->Core());
  media_ = std::make_unique<TSharedMediaManager>(folders_.data_root);
  ui_ = std::make_unique<UiRoutes>(folders_.UiDir());
  state_ = std::make_unique<StateRoutes>(*db_, staff_.get());
  stations_ = std::make_unique<StationServices>(
      [this](const std::function<void(TRadioDB &)> &work) { state_->WithStore(work); }, StationServices::Options{});
  ListenerService::Options listener;
  listener.with_store = [this](const std::function<void(TRadioDB &)> &work) { state_->WithStore(work); };
  listener.notify = [this](const std::string &title, const std::string &body) {
    try {
      suite_->Notifications().Notify(title, body, true, "listener");
    } catch (const std::exception &) {
      // The list could not be written; the schedule's own history keeps the outcome.
      LogCurrentException(LogLevel::kWarning, "listener", "Writing a schedule notice");
    }
  };
  listener.page_address = [this] { return address_; };
  listener_ = std::make_unique<ListenerService>(media_->MediaDir(), std::move(listener));

  suite_->AddRoutes(routes_);
  staff_->AddRoutes(routes_);
  backups_->AddRoutes(routes_);
  business_->AddRoutes(routes_);
  sync_->AddRoutes(routes_);
  updates_->AddRoutes(routes_);
  hardware_->AddRoutes(routes_);
  messaging_->AddRoutes(routes_);
  payments_->AddRoutes(routes_);
  media_->AddRoutes(routes_);
  listener_->AddRoutes(routes_);
  ui_->AddRoutes(routes_);
  state_->AddRoutes(routes_);
  stations_->AddRoutes(routes_);

  suite_->AddDueCheck([this] { backups_->RunDueCheck(); });
  // The background pass: queued tickets and error reports, team sync, update check.
  suite_->AddBackgroundStep([this] { business_->FlushQueued(); });
  suite_->AddBackgroundStep([this] { sync_->RunBackgroundSync(); });
  suite_->AddBackgroundStep([this] { updates_->RunUpdateCheck(); });
  // The sync's calls to this engine's own API, in process.
  sync_->SetDispatch([this](const HttpRequest &request, HttpResponse &response) { HandleRequest(request, response); });
  updates_->SetRestartHandler([this] {
    restart_requested_.store(true);
    restart_thread_ = std::thread([] {
      pthread_setname_np(pthread_self(), "zavora-restart");
      std::this_thread::sleep_for(kRestartAnswerGrace);
      RequestStop();
    });
  });
  api_ = std::make_unique<TRadioApiThread>(routes_, staff_.get(), port_, server);
}

Engine::~Engine() { Stop(); }

std::string Engine::Start() {
  suite_->Start();
  api_->Start();
  // The server thread says which port it bound; only when it bound none (or
  // said nothing in time) are the ports probed.
  if (auto port = api_->WaitUntilBound(std::chrono::milliseconds(kServerWaitBudgetMs))) address_ = LocalAddress(*port);
  else address_ = WaitForServer(LocalAddress(api_->Port()), kServerWaitBudgetMs);
  // The alarms open the page at this address.
  listener_->Start();
  return address_;
}

void Engine::Stop() noexcept {
  // A health check or catalogue download in flight ends now, not after its
  // time limit, so the server's stop does not wait for stations.
  if (stations_) stations_->Cancel();
  if (api_) {
    api_->StopServer();
    api_->WaitFor();
    api_.reset();
  }
  if (restart_thread_.joinable()) restart_thread_.join();
  if (suite_) suite_->Stop();
  stations_.reset();
  listener_.reset();
  state_.reset();
  ui_.reset();
  media_.reset();
  payments_.reset();
  messaging_.reset();
  hardware_.reset();
  updates_.reset();
  sync_.reset();
  business_.reset();
  backups_.reset();
  staff_.reset();
  suite_.reset();
  db_.reset();
}

void Engine::HandleRequest(const HttpRequest &request, HttpResponse &response) {
  Dispatch(routes_, staff_.get(), request, response);
}

}  // namespace zavora
