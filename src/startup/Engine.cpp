#include "startup/Engine.hpp"

#include "access/TZavoraStaffAccess.hpp"
#include "api/StateRoutes.hpp"
#include "api/TRadioApiThread.hpp"
#include "api/UiRoutes.hpp"
#include "backup/TZavoraBackups.hpp"
#include "hardware/TZavoraHardware.hpp"
#include "messaging/TZavoraMessaging.hpp"
#include "payments/TZavoraPayments.hpp"
#include "media/TSharedMediaManager.hpp"
#include "startup/Host.hpp"
#include "store/TRadioDB.hpp"
#include "suite/TZavoraManager.hpp"

#include <chrono>

namespace zavora {

namespace {

constexpr const char *kAppSlug = "zavora-radio";
constexpr const char *kAppTitle = "Zavora Radio: Live FM & World";

}  // namespace

Engine::Engine(std::filesystem::path app_dir, std::uint16_t port) : app_dir_(std::move(app_dir)), port_(port) {
  db_ = std::make_unique<TRadioDB>(app_dir_ / "data" / "zavora_radio.sqlite3", app_dir_);
  suite_ = std::make_unique<TZavoraManager>(kAppSlug, kAppTitle, app_dir_, port_);
  staff_ = std::make_unique<TZavoraStaffAccess>(suite_->Core());
  backups_ = std::make_unique<TZavoraBackups>(suite_->Core(), suite_->Notifications());
  hardware_ = std::make_unique<TZavoraHardware>(suite_->Core());
  messaging_ = std::make_unique<TZavoraMessaging>(suite_->Core());
  payments_ = std::make_unique<TZavoraPayments>(suite_->Core());
  media_ = std::make_unique<TSharedMediaManager>(app_dir_);
  ui_ = std::make_unique<UiRoutes>(app_dir_ / "ui");
  state_ = std::make_unique<StateRoutes>(*db_);

  suite_->AddRoutes(routes_);
  staff_->AddRoutes(routes_);
  backups_->AddRoutes(routes_);
  hardware_->AddRoutes(routes_);
  messaging_->AddRoutes(routes_);
  payments_->AddRoutes(routes_);
  media_->AddRoutes(routes_);
  ui_->AddRoutes(routes_);
  state_->AddRoutes(routes_);

  suite_->AddDueCheck([this] { backups_->RunDueCheck(); });
  api_ = std::make_unique<TRadioApiThread>(routes_, staff_.get(), port_);
}

Engine::~Engine() { Stop(); }

std::string Engine::Start() {
  suite_->Start();
  api_->Start();
  // The server thread says which port it bound; only when it bound none (or
  // said nothing in time) are the ports probed.
  if (auto port = api_->WaitUntilBound(std::chrono::milliseconds(kServerWaitBudgetMs))) return LocalAddress(*port);
  return WaitForServer(LocalAddress(api_->Port()), kServerWaitBudgetMs);
}

void Engine::Stop() noexcept {
  if (api_) {
    api_->StopServer();
    api_->WaitFor();
    api_.reset();
  }
  if (suite_) suite_->Stop();
  state_.reset();
  ui_.reset();
  media_.reset();
  payments_.reset();
  messaging_.reset();
  hardware_.reset();
  backups_.reset();
  staff_.reset();
  suite_.reset();
  db_.reset();
}

void Engine::HandleRequest(const HttpRequest &request, HttpResponse &response) {
  Dispatch(routes_, staff_.get(), request, response);
}

}  // namespace zavora
