#pragma once

#include "common/Files.hpp"
#include "store/TRadioDB.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zavora::test {

// A store in an app folder of its own; the seed file is optional.
class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path AppDir() const { return dir_.Path() / "app"; }
  std::filesystem::path DbPath() const { return AppDir() / "data" / "zavora_radio.sqlite3"; }

  void WriteSeed(const std::string &text) {
    std::filesystem::create_directories(AppDir() / "ui");
    WriteFileAtomically(AppDir() / "ui" / "stations_seed.json", text);
  }
  TRadioDB &Open() {
    db_.reset();
    db_ = std::make_unique<TRadioDB>(DbPath(), AppDir());
    return *db_;
  }
  void Close() { db_.reset(); }

  TempDir dir_;
  std::unique_ptr<TRadioDB> db_;
};

}  // namespace zavora::test
