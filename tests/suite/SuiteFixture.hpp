#pragma once

// A suite manager in a temporary app folder, called the way the API thread
// calls it.
#include "common/Json.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zavora::test {

struct SuiteAnswer {
  bool handled = false;
  int status = 0;
  std::string content_type;
  std::string body;
  json::object Json() const { return ParseObjectOrEmpty(body); }
};

class SuiteFixture : public ::testing::Test {
 protected:
  SuiteFixture() : app_dir_(dir_.Path() / "app") {
    std::filesystem::create_directories(app_dir_ / "ui");
  }

  TZavoraManager &Manager() {
    if (!manager_) manager_ = std::make_unique<TZavoraManager>("  Zavora-Radio ", " Zavora Radio: Live FM & World ", app_dir_, 19029);
    return *manager_;
  }

  SuiteAnswer Call(const std::string &method, const std::string &path, const std::string &body = "",
                   const std::string &query = "") {
    SuiteReply reply;
    SuiteAnswer answer;
    answer.handled = Manager().HandleRequest(method, path, query, body, reply);
    answer.status = reply.status;
    answer.content_type = reply.content_type;
    answer.body = reply.body;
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
  std::unique_ptr<TZavoraManager> manager_;
};

}  // namespace zavora::test
