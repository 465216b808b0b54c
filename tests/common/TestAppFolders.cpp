/*
 * Tests how ChooseAppFolders turns install facts into an AppFolders, and how CreateDataRoot
 * creates the chosen data root. The facts are the app folder, whether it is writable, whether it
 * is packaged, the data-folder variable, XDG_DATA_HOME and HOME. The result supplies data_root,
 * self_update and the subfolders derived from both folders. Creation is checked for permissions on
 * new and existing folders and for the error when a file blocks the path.
 */
#include "common/AppFolders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace zavora;
namespace fs = std::filesystem;

TEST(AppFolders, TheDataRootFollowsTheInstallAndTheEnvironment) {
  struct Case {
    const char *label;
    bool writable;
    bool packaged;
    const char *data_dir_env;
    const char *xdg_data_home;
    const char *home;
    const char *data_root;
    bool self_update;
  };
  // A writable, unpackaged folder keeps data beside the app unless the variable names somewhere
  // else, and self_update stays true. Otherwise the variable wins, then an absolute XDG_DATA_HOME
  // with zavora-radio appended, then HOME/.local/share/zavora-radio. A relative XDG value is
  // ignored, and trailing slashes and "./" are normalised away.
  for (const Case &c : std::initializer_list<Case>{
           {"own folder", true, false, "", "", "/home/wanjiku", "/opt/zr", true},
           {"own folder, XDG set", true, false, "", "/home/wanjiku/xdg", "/home/wanjiku", "/opt/zr", true},
           {"own folder, variable", true, false, "/srv/radio", "", "", "/srv/radio", true},
           {"read-only, XDG unset", false, false, "", "", "/home/wanjiku", "/home/wanjiku/.local/share/zavora-radio",
            false},
           {"read-only, XDG set", false, false, "", "/home/wanjiku/xdg/", "/home/wanjiku",
            "/home/wanjiku/xdg/zavora-radio", false},
           {"read-only, XDG relative", false, false, "", "xdg", "/home/wanjiku",
            "/home/wanjiku/.local/share/zavora-radio", false},
           {"read-only, variable", false, false, "/var/lib/./zavora-radio/", "/home/wanjiku/xdg", "/home/wanjiku",
            "/var/lib/zavora-radio", false},
           // A package's folder that root can write: still the user's folder.
           {"packaged, writable", true, true, "", "", "/root", "/root/.local/share/zavora-radio", false},
           {"packaged, variable", true, true, "/tmp/zr", "", "", "/tmp/zr", false},
       }) {
    FolderFacts facts{"/opt/zr", c.writable, c.packaged, c.data_dir_env, c.xdg_data_home, c.home};
    AppFolders folders = ChooseAppFolders(facts);
    EXPECT_EQ(fs::path(c.data_root), folders.data_root) << c.label;
    EXPECT_EQ(c.self_update, folders.self_update) << c.label;
    EXPECT_EQ(fs::path("/opt/zr"), folders.app_dir) << c.label;
    EXPECT_EQ(fs::path("/opt/zr/ui"), folders.UiDir()) << c.label;
    EXPECT_EQ(folders.data_root / "data", folders.DataDir()) << c.label;
    EXPECT_EQ(folders.data_root / "updates", folders.UpdatesDir()) << c.label;
    EXPECT_EQ(folders.data_root / "backups", folders.BackupsDir()) << c.label;
  }
}

TEST(AppFolders, WithoutAHomeOnlyTheVariableNamesTheData) {
  // With no variable and no XDG, an empty or relative HOME must throw, and the message must name
  // ZAVORA_DATA_DIR.
  for (const char *home : {"", "relative/home"}) {
    FolderFacts facts{"/usr/lib/zavora-radio", false, true, "", "", home};
    try {
      ChooseAppFolders(facts);
      ADD_FAILURE() << "no error for HOME \"" << home << "\"";
    } catch (const std::runtime_error &error) {
      EXPECT_NE(std::string(error.what()).find("ZAVORA_DATA_DIR"), std::string::npos) << error.what();
    }
  }
}

TEST(AppFolders, TheDataRootIsCreatedPrivateAndAnExistingOneKeptAsItIs) {
  test::TempDir dir;
  // Only the permission bits are compared. stat's result is not checked, so a missing path reads
  // as 0.
  const auto mode = [](const fs::path &path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  };
  AppFolders folders = AppFolders::Beside(dir.Path() / "app");
  folders.data_root = dir.Path() / "home" / ".local" / "share" / "zavora-radio";
  fs::create_directories(dir.Path() / "home");
  fs::permissions(dir.Path() / "home", fs::perms(0755), fs::perm_options::replace);
  // Missing parents such as .local are created 0700 as well, while the existing home keeps 0755.
  CreateDataRoot(folders);
  EXPECT_EQ(0700u, mode(folders.data_root));
  EXPECT_EQ(0700u, mode(dir.Path() / "home" / ".local"));
  EXPECT_EQ(0755u, mode(dir.Path() / "home"));

  fs::permissions(folders.data_root, fs::perms(0750), fs::perm_options::replace);
  // An existing data root keeps its mode: 0750 stays 0750.
  CreateDataRoot(folders);  // a second start
  EXPECT_EQ(0750u, mode(folders.data_root));

  // Beside the executable nothing is made here (the features make data/).
  CreateDataRoot(AppFolders::Beside(dir.Path() / "app"));
  EXPECT_FALSE(fs::exists(dir.Path() / "app"));

  // A file where a folder should be.
  {
    AppFolders blocked = AppFolders::Beside(dir.Path() / "app");
    std::ofstream(dir.Path() / "file") << "x";
    blocked.data_root = dir.Path() / "file" / "zavora-radio";
    // The path runs through a regular file, so creation must throw runtime_error.
    EXPECT_THROW(CreateDataRoot(blocked), std::runtime_error);
  }
}
