// The zavora-radio package, built from this build folder, unpacked into a
// temporary root and run from there as an installed copy.
#include "PackageBuild.hpp"
#include "common/Json.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// The zavora-radio package, unpacked into a temporary root.
class Package : public PackageBuild {
 public:
  Package() : PackageBuild("radio") {}
  fs::path Lib() const { return Root() / "usr/lib/zavora-radio"; }

  // Runs the unpacked launcher with `env` and checks that it serves the
  // state and tells it does not update itself; stops it in order.
  void RunLauncher(const std::vector<std::pair<std::string, std::string>> &env) const {
    EngineProcess::Options options;
    options.executable = Root() / "usr/bin/zavora-radio";
    options.env = env;
    options.env.emplace_back("ZAVORA_LISTEN", "loopback");
    EngineProcess engine(options);
    ASSERT_TRUE(engine.Start()) << engine.Output();
    HttpResult state = Get(engine.Url("/api/state"));
    EXPECT_EQ(200, state.status);
    EXPECT_TRUE(JsonObject(ParseObjectOrEmpty(state.body), "settings")) << state.body.substr(0, 200);
    const json::object info = ParseObjectOrEmpty(Get(engine.Url("/api/zavora/info")).body);
    const json::object *update = JsonObject(info, "update");
    ASSERT_TRUE(update);
    EXPECT_FALSE(JsonBool(*update, "selfUpdate", true));
    EXPECT_EQ(0, engine.Stop()) << engine.Output();
  }
};

}  // namespace

TEST(Package, InstallsTheProgramAndKeepsTheDataInTheUsersFolder) {
  const Package package;
  ASSERT_TRUE(fs::is_regular_file(package.Lib() / "zavora-radio")) << package.Log();
  EXPECT_EQ("zavora-radio", package.Field("Package"));
  const std::string depends = package.Field("Depends");
  // Computed from the shared libraries, plus the icon font.
  for (const char *name : {"libc6", "libsqlite3-0", "libcurl4", "libmicrohttpd12", "fonts-font-awesome"})
    EXPECT_NE(depends.find(name), std::string::npos) << name << " in " << depends;

  const fs::path launcher = package.Root() / "usr/bin/zavora-radio";
  ASSERT_TRUE(fs::is_symlink(launcher));
  EXPECT_EQ(fs::path("../lib/zavora-radio/zavora-radio"), fs::read_symlink(launcher));
  for (const char *file : {"usr/lib/zavora-radio/ui/index.html", "usr/lib/zavora-radio/ui/stations_seed.json",
                           "usr/lib/zavora-radio/installed-by-package",
                           "usr/share/applications/zavora-radio.desktop",
                           "usr/share/icons/hicolor/48x48/apps/zavora-radio.png",
                           "usr/share/icons/hicolor/256x256/apps/zavora-radio.png",
                           "usr/share/man/man1/zavora-radio.1.gz", "usr/share/doc/zavora-radio/copyright",
                           "usr/share/doc/zavora-radio/changelog.gz", "usr/share/doc/zavora-radio/NOTICE",
                           "usr/lib/systemd/user/zavora-radio.service",
                           "usr/lib/systemd/system/zavora-radio-server.service"})
    EXPECT_TRUE(fs::is_regular_file(package.Root() / file)) << file;
  EXPECT_TRUE(fs::is_symlink(package.Lib() / "ui/fontawesome.ttf"));
  // The service is a package of its own.
  EXPECT_FALSE(fs::exists(package.Root() / "usr/lib/zavora-cloud"));
  EXPECT_FALSE(fs::exists(package.Root() / "usr/bin/zavora-cloud"));
  // Nobody but root may change the installed program.
  for (const auto &entry : fs::recursive_directory_iterator(package.Lib())) {
    struct stat info {};
    ASSERT_EQ(0, ::lstat(entry.path().c_str(), &info));
    if (!S_ISLNK(info.st_mode)) {
      EXPECT_EQ(0u, info.st_mode & 022) << entry.path();
    }
  }

  // Run from the unpacked root: the data where ZAVORA_DATA_DIR says, nothing
  // beside the executable.
  const std::set<std::string> shipped = Listing(package.Lib());
  TempDir scratch;
  const fs::path data = scratch.Path() / "state";
  const fs::path home = scratch.Path() / "home";
  fs::create_directories(home);
  package.RunLauncher({{"ZAVORA_DATA_DIR", data.string()}, {"HOME", home.string()}});
  EXPECT_TRUE(fs::is_regular_file(data / "data" / "zavora_radio.sqlite3"));
  EXPECT_TRUE(fs::is_directory(data / "updates"));
  EXPECT_TRUE(fs::is_directory(data / "backups"));
  EXPECT_EQ(shipped, Listing(package.Lib()));
  EXPECT_FALSE(fs::exists(home / ".local"));

  // Without the variable: the user's data folder, made private (the package's
  // mark counts even where this account could write the program's folder).
  const fs::path xdg = scratch.Path() / "xdg";
  package.RunLauncher({{"XDG_DATA_HOME", xdg.string()}, {"HOME", home.string()}});
  EXPECT_TRUE(fs::is_regular_file(xdg / "zavora-radio" / "data" / "zavora_radio.sqlite3"));
  struct stat info {};
  ASSERT_EQ(0, ::stat((xdg / "zavora-radio").c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  EXPECT_EQ(shipped, Listing(package.Lib()));
}
