#pragma once

#include "common/HttpMessage.hpp"

#include <filesystem>

namespace zavora {

// The media service: every route under "/api/media/".
class TSharedMediaManager {
 public:
  explicit TSharedMediaManager(std::filesystem::path app_dir);
  TSharedMediaManager(const TSharedMediaManager &) = delete;
  TSharedMediaManager &operator=(const TSharedMediaManager &) = delete;
  ~TSharedMediaManager();

  // True when the request was taken (its path begins with "/api/media/") and
  // `response` filled; false hands it on. Runs on connection threads.
  bool HandleRequest(const HttpRequest &request, HttpResponse &response);

 private:
  std::filesystem::path app_dir_;
};

}  // namespace zavora
