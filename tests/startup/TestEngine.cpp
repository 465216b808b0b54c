// The engine as its one owner assembles it: every route carries the
// permission the access gate's rule gives it, and playback does not wait for
// the suite's manager lock.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "startup/Engine.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

HttpResponse Get(Engine &engine, const std::string &path, const std::string &query = {},
                 const HttpHeaders &headers = {}) {
  HttpRequest request;
  request.method = "GET";
  request.path = path;
  request.query = query;
  request.headers = headers;
  HttpResponse response;
  engine.HandleRequest(request, response);
  return response;
}

class EngineAssembly : public ::testing::Test {
 protected:
  EngineAssembly() : app_(dir_.Path() / "app") {
    std::filesystem::create_directories(app_ / "ui");
    std::filesystem::create_directories(app_ / "data" / "media");
  }
  test::TempDir dir_;
  std::filesystem::path app_;
};

}  // namespace

TEST_F(EngineAssembly, AudioRangesAndSearchesGoOnWhileTheManagerLockIsHeld) {
  // Staff access on, so the gate has a document to read for every request.
  WriteFileAtomically(app_ / "data" / "zavora_rbac.json",
                      "{\"enabled\":true,\"users\":[{\"id\":\"usr-admin\",\"roleId\":\"admin\",\"pinHash\":\"X\"}]}");
  WriteFileAtomically(app_ / "data" / "media" / "song.mp3", std::string(1 << 20, 'a'));
  Engine engine(app_, 19029);

  // A restore holds the manager lock while it writes and merges; hold it the
  // same way for as long as the requests below take.
  std::promise<void> held, release;
  std::thread restore([&] {
    std::lock_guard<std::recursive_mutex> guard(engine.Suite().Core().Lock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();

  auto range = std::async(std::launch::async, [&] {
    return Get(engine, "/api/media/file/song.mp3", {}, {{"Range", "bytes=0-99"}});
  });
  auto search = std::async(std::launch::async, [&] { return Get(engine, "/api/stations/search", "q=fm"); });
  const bool range_answered = range.wait_for(1s) == std::future_status::ready;
  const bool search_answered = search.wait_for(1s) == std::future_status::ready;
  release.set_value();
  restore.join();

  EXPECT_TRUE(range_answered);
  EXPECT_TRUE(search_answered);
  HttpResponse part = range.get();
  EXPECT_EQ(206, part.status);
  EXPECT_EQ("bytes 0-99/1048576", part.Header("Content-Range"));
  EXPECT_EQ(200, search.get().status);
}

TEST_F(EngineAssembly, AnEditOfTheStaffAccessFileTakesEffectAtTheNextRequest) {
  const std::filesystem::path file = app_ / "data" / "zavora_rbac.json";
  Engine engine(app_, 19029);
  HttpRequest post;
  post.method = "POST";
  post.path = "/api/state/put";
  post.body = "{}";
  auto status = [&] {
    HttpResponse response;
    engine.HandleRequest(post, response);
    return response.status;
  };
  EXPECT_EQ(200, status());  // staff access off: no file at all
  WriteFileAtomically(file, "{\"enabled\":true,\"users\":[{\"id\":\"usr-admin\",\"roleId\":\"admin\",\"pinHash\":\"X\"}]}");
  EXPECT_EQ(401, status());  // a new file is seen at the next request
  EXPECT_EQ(401, status());  // and kept while unchanged
  WriteFileAtomically(file, "{\"enabled\":false}");
  EXPECT_EQ(200, status());
}
