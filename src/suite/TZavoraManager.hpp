#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zavora {

// What the suite's request entry answers when it takes a request.
struct SuiteReply {
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  int status = 200;
};

// The suite manager: shared features of the maker's applications, and the
// request entry that sees every request before the engine's own routes.
class TZavoraManager {
 public:
  TZavoraManager(std::string app_slug, std::string app_name, std::filesystem::path app_dir,
                 std::uint16_t port);
  TZavoraManager(const TZavoraManager &) = delete;
  TZavoraManager &operator=(const TZavoraManager &) = delete;
  ~TZavoraManager();

  // Starts one background update check.
  void StartUpdateCheck();
  // Shutdown step: launches a staged update, if there is one.
  void LaunchStagedUpdate();

  // The request entry. `method` is upper case, `path` has no query, `query`
  // is raw. True when the suite took the request and filled `reply`.
  bool HandleRequest(const std::string &method, const std::string &path, const std::string &query,
                     const std::string &body, SuiteReply &reply);

 private:
  std::string app_slug_;
  std::string app_name_;
  std::filesystem::path app_dir_;
  std::uint16_t port_;
};

}  // namespace zavora
