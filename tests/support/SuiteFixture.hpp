#pragma once

// The suite (manager, staff access, backups) in a temporary app folder, its
// routes in a table and called the way the API server calls them: through
// the access gate and the dispatch.
#include "access/TZavoraStaffAccess.hpp"
#include "backup/TZavoraBackups.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "common/Text.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zavora::test {

struct SuiteAnswer {
  bool handled = false;  // a suite route, the suite's 404 or a refusal of the gate answered
  int status = 0;
  std::string content_type;
  HttpHeaders headers;
  std::string body;
  json::object Json() const { return ParseObjectOrEmpty(body); }
};

class SuiteFixture : public ::testing::Test {
 protected:
  SuiteFixture() : app_dir_(dir_.Path() / "app") {
    std::filesystem::create_directories(app_dir_ / "ui");
  }

  TZavoraManager &Manager() {
    if (!manager_) {
      manager_ = std::make_unique<TZavoraManager>("  Zavora-Radio ", " Zavora Radio: Live FM & World ", app_dir_, 19029);
      staff_ = std::make_unique<TZavoraStaffAccess>(manager_->Core(), manager_->Notifications(), staff_clock_);
      manager_->Core().SetAccessGate(staff_.get());
      backups_ = std::make_unique<TZavoraBackups>(manager_->Core(), manager_->Notifications());
      routes_ = std::make_unique<RouteTable>();
      manager_->AddRoutes(*routes_);
      staff_->AddRoutes(*routes_);
      backups_->AddRoutes(*routes_);
      manager_->Start();
    }
    return *manager_;
  }

  SuiteAnswer Call(const std::string &method, const std::string &path, const std::string &body = "",
                   const std::string &query = "") {
    Manager();
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    request.remote_address = remote_address_;
    HttpResponse response;
    Dispatch(*routes_, staff_.get(), request, response);
    SuiteAnswer answer;
    // Only the table's own 404 means that nothing of the suite answered.
    answer.handled = !(response.status == 404 && response.body == ErrorJson(kRouteNotFoundMessage));
    answer.status = response.status;
    answer.content_type = response.content_type;
    answer.headers = response.headers;
    answer.body = response.body;
    return answer;
  }
  SuiteAnswer Post(const std::string &path, const json::object &body) { return Call("POST", path, ToJson(body)); }

  std::filesystem::path DataFile(const std::string &name) const { return app_dir_ / "data" / name; }
  void WriteData(const std::string &name, const std::string &text) {
    std::filesystem::create_directories(app_dir_ / "data");
    std::ofstream(DataFile(name), std::ios::binary) << text;
  }
  std::string ReadData(const std::string &name) const {
    std::ifstream in(DataFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  json::value ReadJson(const std::string &name) const {
    auto value = ParseJson(ReadData(name));
    return value ? *value : json::value();
  }

  TempDir dir_;
  std::filesystem::path app_dir_;
  // Set before the first call: the clock of the PIN lockouts (empty: the
  // steady clock), and the client address of the calls.
  PinAttemptLimits::Clock staff_clock_;
  std::string remote_address_;
  std::unique_ptr<TZavoraManager> manager_;
  // Declared after the manager, so they go before it.
  std::unique_ptr<TZavoraStaffAccess> staff_;
  std::unique_ptr<TZavoraBackups> backups_;
  std::unique_ptr<RouteTable> routes_;
};

}  // namespace zavora::test
