#include "suite/TZavoraManager.hpp"

namespace zavora {

TZavoraManager::TZavoraManager(std::string app_slug, std::string app_name, std::filesystem::path app_dir,
                               std::uint16_t port)
    : app_slug_(std::move(app_slug)), app_name_(std::move(app_name)), app_dir_(std::move(app_dir)),
      port_(port) {}

TZavoraManager::~TZavoraManager() = default;

void TZavoraManager::StartUpdateCheck() {}

void TZavoraManager::LaunchStagedUpdate() {}

bool TZavoraManager::HandleRequest(const std::string &, const std::string &, const std::string &,
                                   const std::string &, SuiteReply &) {
  return false;
}

}  // namespace zavora
