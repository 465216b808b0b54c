// The installer under Wine: a silent install for this user, the installed
// engine started from its folder, and a silent uninstall that keeps the
// user's data unless asked to remove it.
#include "common/Json.hpp"
#include "outside/Process.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

const fs::path kInstaller = ZAVORA_WINDOWS_INSTALLER;

fs::path Prefix() { return std::getenv("WINEPREFIX") ? fs::path(std::getenv("WINEPREFIX")) : fs::path(); }

// The profile of the prefix's one user (C:\users\<name>).
fs::path Profile() {
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(Prefix() / "drive_c" / "users", error))
    if (entry.path().filename() != "Public" && fs::exists(entry.path() / "AppData")) return entry.path();
  return {};
}

fs::path InstallDir() { return Profile() / "AppData" / "Local" / "Programs" / "Zavora Radio"; }
fs::path StartMenuEntry() {
  return Profile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Zavora Radio" /
         "Zavora Radio.lnk";
}

int RunUnderWine(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/wine");
  ProcessResult result = RunProcess(args, std::chrono::seconds(120));
  return result.exit_code;
}

// The uninstaller runs a copy of itself from the temporary folder and ends
// at once: its work is done when it has removed itself.
bool WaitForUninstall() {
  for (int i = 0; i < 300; ++i) {
    if (!fs::exists(InstallDir() / "Uninstall.exe")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(Installer, SilentInstallStartAndUninstallKeepingTheData) {
  if (!RunsUnderWine() || !fs::exists(kInstaller)) GTEST_SKIP() << "No Windows installer to run under Wine.";
  ASSERT_FALSE(Profile().empty()) << "The Wine prefix has no user profile.";
  fs::remove_all(InstallDir());

  ASSERT_EQ(0, RunUnderWine({kInstaller.string(), "/S"}));
  for (const char *file : {"zavora-radio.exe", "zavora_controller.dll", "zavora-radio.ico", "Uninstall.exe", "ui/index.html"})
    EXPECT_TRUE(fs::exists(InstallDir() / file)) << file;
  EXPECT_TRUE(fs::exists(StartMenuEntry()));

  {
    EngineProcess::Options options;
    options.executable = InstallDir() / "zavora-radio.exe";
    options.wine = true;
    EngineProcess engine(options);
    ASSERT_TRUE(engine.Start()) << engine.Output();
    json::object info = ParseObjectOrEmpty(Get(engine.Url("/api/zavora/info")).body);
    EXPECT_EQ("win64", JsonString(info, "platform"));
    ASSERT_EQ(200, Post(engine.Url("/api/state/put"), R"({"section":"favorites","data":["installed"]})").status);
    EXPECT_EQ(0, engine.Stop());
  }
  // The data lives beside the program, in the user's own folder.
  const fs::path database = InstallDir() / "data" / "zavora_radio.sqlite3";
  ASSERT_TRUE(fs::exists(database));

  ASSERT_EQ(0, RunUnderWine({(InstallDir() / "Uninstall.exe").string(), "/S"}));
  ASSERT_TRUE(WaitForUninstall());
  for (const char *file : {"zavora-radio.exe", "zavora_controller.dll", "ui"}) EXPECT_FALSE(fs::exists(InstallDir() / file)) << file;
  EXPECT_FALSE(fs::exists(StartMenuEntry()));
  EXPECT_TRUE(fs::exists(database)) << "the uninstaller removed the user's data unasked";

  // Asked to, it removes the data and the folder too.
  ASSERT_EQ(0, RunUnderWine({kInstaller.string(), "/S"}));
  ASSERT_TRUE(fs::exists(InstallDir() / "zavora-radio.exe"));
  EXPECT_TRUE(fs::exists(database)) << "a new install kept the data";
  ASSERT_EQ(0, RunUnderWine({(InstallDir() / "Uninstall.exe").string(), "/S", "/REMOVEDATA"}));
  ASSERT_TRUE(WaitForUninstall());
  for (int i = 0; i < 50 && fs::exists(InstallDir()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(InstallDir()));
}

}  // namespace
