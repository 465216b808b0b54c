// Who reaches the engine: every interface or 127.0.0.1 only (ZAVORA_LISTEN
// and the `lanAccess` setting), and a data folder private to its account.
#include "common/Json.hpp"
#include "outside/NetworkAddress.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zavora;
using namespace zavora::test;

namespace {

// Builds the engine with extra environment variables and deletes the seed file, but does not start
// it, so a test can prepare the app folder first.
std::unique_ptr<EngineProcess> NewEngine(std::vector<std::pair<std::string, std::string>> env) {
  EngineProcess::Options options;
  options.env = std::move(env);
  auto engine = std::make_unique<EngineProcess>(options);
  // The big catalogue is not needed here: the built-in seed is used.
  std::filesystem::remove(engine->AppDir() / "ui" / "stations_seed.json");
  return engine;
}

// The machine's first address other than loopback, or "" when it has none.
std::string OtherAddress() {
  // Takes the first entry InterfaceAddresses returns.
  std::vector<std::string> addresses = InterfaceAddresses();
  return addresses.empty() ? "" : addresses.front();
}

std::string LanPhoneUrl(EngineProcess &engine) {
  HttpResult info = Get(engine.Url("/api/zavora/info"));
  EXPECT_EQ(200, info.status);
  return JsonString(ParseObjectOrEmpty(info.body), "lanPhoneURL");
}

// Asks for /api/state at the given address on the engine's port. A status of 0 is what the tests
// expect when nothing answers there.
long StatusAt(const std::string &address, EngineProcess &engine) {
  return Http("GET", "http://" + address + ":" + std::to_string(engine.Port()) + "/api/state", {}, {}, 5).status;
}

// Returns the permission bits, including setuid, setgid and sticky, or -1 when stat fails.
int Mode(const std::filesystem::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return int(info.st_mode & 07777);
}

TEST(Listen, LoopbackServesThisComputerOnly) {
  // The value is trimmed and its case ignored, so " Loopback " selects loopback.
  auto engine = NewEngine({{"ZAVORA_LISTEN", " Loopback "}});
  ASSERT_TRUE(engine->Start()) << engine->Output();
  EXPECT_EQ(200, StatusAt("127.0.0.1", *engine));
  EXPECT_EQ("", LanPhoneUrl(*engine));
  const std::string other = OtherAddress();
  // The skip comes after the loopback checks, so those still count on machines with no other
  // address.
  if (other.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  EXPECT_EQ(0, StatusAt(other, *engine)) << other << " answered";
}

TEST(Listen, EveryInterfaceByDefaultUntilTheSettingSaysNo) {
  auto engine = NewEngine({});
  ASSERT_TRUE(engine->Start()) << engine->Output();
  const std::string other = OtherAddress();
  if (!other.empty()) {
    EXPECT_EQ(200, StatusAt(other, *engine)) << other;
  }
  EXPECT_NE("", LanPhoneUrl(*engine));

  // The setting takes effect at the next start.
  ASSERT_EQ(200, Post(engine->Url("/api/settings"), "{\"lanAccess\":false}").status);
  // The URL is still set right after saving, because the running listener only changes at the next
  // start.
  EXPECT_NE("", LanPhoneUrl(*engine));
  ASSERT_EQ(0, engine->Stop());
  ASSERT_TRUE(engine->Start()) << engine->Output();
  EXPECT_EQ("", LanPhoneUrl(*engine));
  if (!other.empty()) {
    EXPECT_EQ(0, StatusAt(other, *engine)) << other;
  }
  ASSERT_EQ(0, engine->Stop());
}

TEST(Listen, AnUnknownListenValueStopsTheStartWithAMessage) {
  // Any value other than all or loopback makes Start fail, and the message names the rejected
  // value.
  auto engine = NewEngine({{"ZAVORA_LISTEN", "lan"}});
  EXPECT_FALSE(engine->Start());
  EXPECT_NE(std::string::npos, engine->Output().find("ZAVORA_LISTEN must be \"all\" or \"loopback\", not \"lan\"."))
      << engine->Output();
}

TEST(Listen, AFreshDataFolderIsPrivate) {
  auto engine = NewEngine({});
  // Left open by an older version: made private at the start.
  for (const char *folder : {"updates", "backups"}) {
    std::filesystem::create_directories(engine->AppDir() / folder);
    // 0755 leaves the folders readable by others. The start must narrow both to 0700.
    std::filesystem::permissions(engine->AppDir() / folder, std::filesystem::perms(0755));
  }
  ASSERT_TRUE(engine->Start()) << engine->Output();
  for (const char *folder : {"updates", "backups"}) EXPECT_EQ(0700, Mode(engine->AppDir() / folder)) << folder;
  // The audit and state writes make the engine create its access file and its database, so their
  // modes can be checked.
  ASSERT_EQ(200, Post(engine->Url("/api/zavora/rbac/audit"), "{\"event\":\"Opened the till\"}").status);
  ASSERT_EQ(200, Post(engine->Url("/api/state/put"), "{\"section\":\"alarms\",\"data\":[]}").status);
  const std::filesystem::path data = engine->DataDir();
  EXPECT_EQ(0700, Mode(data));
  EXPECT_EQ(0600, Mode(data / "zavora_radio.sqlite3"));
  EXPECT_EQ(0600, Mode(data / "zavora_rbac.json"));
  // The -wal and -shm files may not exist, so they are checked only when present.
  for (const char *log : {"zavora_radio.sqlite3-wal", "zavora_radio.sqlite3-shm"})
    if (std::filesystem::exists(data / log)) {
      EXPECT_EQ(0600, Mode(data / log)) << log;
    }
  ASSERT_EQ(0, engine->Stop());
  // The database file keeps mode 0600 after a clean stop.
  EXPECT_EQ(0600, Mode(data / "zavora_radio.sqlite3"));
}

}  // namespace
