#include "api/TRadioApiThread.hpp"

#include "api/StateRoutes.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "media/TSharedMediaManager.hpp"
#include "suite/TZavoraManager.hpp"

#include <pthread.h>

namespace zavora {

namespace {

constexpr const char *kAppSlug = "zavora-radio";
constexpr const char *kAppTitle = "Zavora Radio: Live FM & World";
constexpr std::string_view kStationIconPrefix = "/api/station-icon/";

}  // namespace

TRadioApiThread::TRadioApiThread(TRadioDB &db, std::filesystem::path app_dir, std::uint16_t port)
    : db_(db), app_dir_(std::move(app_dir)), ui_dir_(app_dir_ / "ui"), port_(port) {
  server_ = NewServer();
  suite_ = std::make_unique<TZavoraManager>(kAppSlug, kAppTitle, app_dir_, port);
  suite_->StartUpdateCheck();
  media_ = std::make_unique<TSharedMediaManager>(app_dir_);
  icon_map_.Load(ui_dir_ / "station_icons.json");
}

TRadioApiThread::~TRadioApiThread() {
  StopServer();
  WaitFor();
  server_.reset();
  media_.reset();
  if (suite_) {
    suite_->LaunchStagedUpdate();
    suite_.reset();
  }
}

std::unique_ptr<HttpServer> TRadioApiThread::NewServer() {
  return std::make_unique<HttpServer>(
      [this](const HttpRequest &request, HttpResponse &response) { HandleRequest(request, response); });
}

void TRadioApiThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zavora-api");
    Execute();
  });
}

void TRadioApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    {
      std::lock_guard<std::mutex> guard(state_mutex_);
      if (stop_requested_) break;
    }
    if (server_->Start(port_.load())) {
      std::unique_lock<std::mutex> guard(state_mutex_);
      bound_reported_ = bound_ = true;
      state_changed_.notify_all();
      state_changed_.wait(guard, [this] { return stop_requested_; });
      guard.unlock();
      // Waits for the requests in progress: nothing may use the managers
      // after this object starts to free them.
      server_->Stop();
      return;
    }
    server_ = NewServer();
    port_.store(std::uint16_t(port_.load() + 1));
  }
  std::lock_guard<std::mutex> guard(state_mutex_);
  bound_reported_ = true;
  state_changed_.notify_all();
}

std::optional<std::uint16_t> TRadioApiThread::WaitUntilBound(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(state_mutex_);
  state_changed_.wait_for(guard, timeout, [this] { return bound_reported_; });
  if (bound_) return port_.load();
  return std::nullopt;
}

void TRadioApiThread::StopServer() {
  std::lock_guard<std::mutex> guard(state_mutex_);
  stop_requested_ = true;
  state_changed_.notify_all();
}

void TRadioApiThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TRadioApiThread::ServeAppIcon(HttpResponse &response) const {
  std::filesystem::path ico = ui_dir_ / "app-icon.ico";
  if (std::filesystem::is_regular_file(ico)) ServeFile(response, ico, "image/x-icon");
  else ServeFile(response, ui_dir_ / "app-icon.png", "image/png");
}

void TRadioApiThread::HandleRequest(const HttpRequest &request, HttpResponse &response) {
  const std::string method = UpperAscii(request.method);
  std::string path = request.path;

  if (method == "GET" && (path == "/favicon.ico" || path == "/app-icon.ico")) {
    ServeAppIcon(response);
    return;
  }

  if (suite_) {
    SuiteReply reply;
    if (suite_->HandleRequest(method, path, request.query, request.body, reply)) {
      response.status = reply.status;
      response.content_type = reply.content_type;
      response.SetHeader("Connection", "close");
      response.SetHeader("Cache-Control", "no-cache");
      response.body = std::move(reply.body);
      return;
    }
  }

  if (media_ && media_->HandleRequest(request, response)) return;

  if (path.empty()) path = "/";

  try {
    if (method == "GET") {
      if (path == "/" || path == "/index.html") {
        ServeFile(response, ui_dir_ / "index.html", "text/html; charset=utf-8");
        return;
      }
      if (path == "/fonts/fontawesome.ttf") {
        ServeFile(response, ui_dir_ / "fontawesome.ttf", "font/ttf");
        return;
      }
      if (path == "/app-icon.png") {
        ServeFile(response, ui_dir_ / "app-icon.png", "image/png");
        return;
      }
      if (StartsWith(path, kStationIconPrefix)) {
        std::string id = Trim(UrlDecode(std::string_view(path).substr(kStationIconPrefix.size())));
        if (!icon_map_.Serve(id, response)) {
          response.status = 404;
          response.content_type.clear();
          response.SetHeader("Connection", "close");
          response.body.clear();
        }
        return;
      }
      if (ServeUiFile(ui_dir_, path, response)) return;
    }
    if (method == "GET" && path == "/api/stations/search") {
      HandleStationSearch(db_, lock_, request, response);
      return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    HandleStateRoute(db_, method, path, request, response);
  } catch (const std::exception &error) {
    response = HttpResponse();
    SendJson(response, 500, "{\"ok\":false,\"error\":\"" + JsonEscape(error.what()) + "\"}");
  }
}

}  // namespace zavora
