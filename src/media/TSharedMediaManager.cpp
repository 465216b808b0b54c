#include "media/TSharedMediaManager.hpp"

namespace zavora {

TSharedMediaManager::TSharedMediaManager(std::filesystem::path app_dir) : app_dir_(std::move(app_dir)) {}

TSharedMediaManager::~TSharedMediaManager() = default;

bool TSharedMediaManager::HandleRequest(const HttpRequest &, HttpResponse &) { return false; }

}  // namespace zavora
