/*
 * Tests backup archive naming, pruning, listing, cloud folder detection and the backup settings
 * rules. An archive's name is the application name, "_", a file timestamp and ".zvrbkp", so
 * sorting names sorts by time and an application's archives are told apart by their prefix.
 * DetectDrives gets its folders from a DriveEnvironment value, and ClaimDueRun gets the time as an
 * argument, so both are checked with fixed inputs.
 */
#include "common/Files.hpp"
#include "common/Time.hpp"
#include "backup/BackupConfig.hpp"
#include "backup/BackupLocations.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Lists both files and folders of one level only, as a set so the listing order does not matter.
std::set<std::string> Names(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The text matters only where a size is checked.
void Touch(const fs::path &path, const std::string &text = "x") { WriteFileAtomically(path, text); }

}  // namespace

TEST(BackupLocations, ArchiveNamesSortInTimeOrder) {
  std::time_t when = 1797225000;  // some day in 2026
  std::string name = ArchiveFileName("zavora-radio", when);
  EXPECT_EQ("zavora-radio_" + FileTimestamp(when) + ".zvrbkp", name);
  // One second later must sort after, so the timestamp resolves seconds.
  EXPECT_LT(name, ArchiveFileName("zavora-radio", when + 1));
}

// Only this application's archives are pruned, oldest name first with case
// ignored, down to the number kept.
TEST(BackupLocations, RetentionAcrossApplications) {
  // Four archives of this application (one with capitals), one of another application, one whose
  // prefix only starts with this name, one with another extension, and a folder with an archive's
  // name.
  TempDir dir;
  for (const char *name : {"zavora-radio_20261201_080000.zvrbkp", "Zavora-Radio_20261202_080000.zvrbkp",
                           "zavora-radio_20261203_080000.zvrbkp", "zavora-radio_20261204_080000.zvrbkp",
                           "zavora-shop_20260101_000000.zvrbkp", "zavora-radio-extra_20200101_000000.zvrbkp",
                           "zavora-radio_20200101_000000.txt"})
    Touch(dir.Path() / name);
  fs::create_directories(dir.Path() / "zavora-radio_20190101_000000.zvrbkp");  // a folder, never touched

  // The return value is the number of archives deleted.
  EXPECT_EQ(0, ApplyRetention(dir.Path().string(), "zavora-radio", 1)) << "below 2: nothing";
  EXPECT_EQ(0, ApplyRetention((dir.Path() / "missing").string(), "zavora-radio", 3));
  // The folder text is trimmed. Four archives with three kept deletes one, the 1201 file;
  // comparing with case would put "Zavora-Radio_…1202" first and delete it instead.
  EXPECT_EQ(1, ApplyRetention("  " + dir.Path().string() + " ", "zavora-radio", 3));
  EXPECT_EQ((std::set<std::string>{"Zavora-Radio_20261202_080000.zvrbkp", "zavora-radio_20261203_080000.zvrbkp",
                                   "zavora-radio_20261204_080000.zvrbkp", "zavora-shop_20260101_000000.zvrbkp",
                                   "zavora-radio-extra_20200101_000000.zvrbkp", "zavora-radio_20200101_000000.txt",
                                   "zavora-radio_20190101_000000.zvrbkp"}),
            Names(dir.Path()));
  // Of the three left with two kept, the capitalised 1202 file goes; a second call finds nothing
  // over the limit.
  EXPECT_EQ(1, ApplyRetention(dir.Path().string(), "zavora-radio", 2));
  EXPECT_EQ(0, ApplyRetention(dir.Path().string(), "zavora-radio", 2));
  EXPECT_TRUE(fs::exists(dir.Path() / "zavora-radio_20261204_080000.zvrbkp"));
}

// Archives of every application are listed, a capitalised extension included, while notes.txt is
// not. The order follows the files' modification times: the shop archive, written last, comes
// first though its name holds the earliest date.
TEST(BackupLocations, ListingShowsEveryApplicationNewestFirst) {
  TempDir dir;
  Touch(dir.Path() / "zavora-radio_20261201_080000.zvrbkp", "12345");
  Touch(dir.Path() / "zavora-radio_20261202_080000.zvrbkp");
  Touch(dir.Path() / "zavora-shop_20260101_000000.ZVRBKP");
  Touch(dir.Path() / "notes.txt");
  json::array list = ListArchives(dir.Path().string(), kDeviceLabel, "zavora-radio");
  ASSERT_EQ(3u, list.size());
  const json::object &first = list[0].as_object();
  std::vector<std::string> members;
  for (const auto &member : first) members.push_back(member.key());
  // The members come in this fixed, alphabetical order.
  EXPECT_EQ((std::vector<std::string>{"fileName", "fullPath", "location", "matchesApp", "modifiedAt", "sizeBytes"}),
            members);
  EXPECT_EQ("zavora-shop_20260101_000000.ZVRBKP", JsonString(first, "fileName"));
  EXPECT_FALSE(JsonBool(first, "matchesApp", true));
  const json::object &last = list[2].as_object();
  EXPECT_EQ("zavora-radio_20261201_080000.zvrbkp", JsonString(last, "fileName"));
  EXPECT_EQ((dir.Path() / "zavora-radio_20261201_080000.zvrbkp").string(), JsonString(last, "fullPath"));
  EXPECT_EQ("On This Device", JsonString(last, "location"));
  EXPECT_TRUE(JsonBool(last, "matchesApp", false));
  // Only the width of the time text is fixed here, not its content.
  EXPECT_EQ(19u, JsonString(last, "modifiedAt").size());
  // Five bytes, from the "12345" written above.
  EXPECT_EQ(5, JsonInt(last, "sizeBytes"));
  EXPECT_TRUE(ListArchives((dir.Path() / "missing").string(), kDeviceLabel, "zavora-radio").empty());
  // An empty folder text lists nothing rather than reading the current folder.
  EXPECT_TRUE(ListArchives("", kDeviceLabel, "zavora-radio").empty());
}

// Services are listed in a fixed order; a folder reached twice (the OneDrive
// variable and the home folder's OneDrive) appears once, under its first name.
TEST(BackupLocations, DetectsDriveFoldersInOrder) {
  TempDir home;
  for (const char *folder : {"My Drive", "OneDrive", "Dropbox", "pCloudDrive"}) fs::create_directories(home.Path() / folder);
  TempDir work;
  // The home and OneDrive paths end in a slash while the work path does not, so the OneDrive
  // folder is recognised as seen before despite the slash, and roots are reported without one.
  DriveEnvironment environment{home.Path().string() + "/", (home.Path() / "OneDrive").string() + "/",
                               work.Path().string()};
  json::array drives = DetectDrives(environment, "zavora-radio");
  std::vector<std::string> seen;
  for (const json::value &drive : drives)
    seen.push_back(JsonString(drive.as_object(), "name") + "=" + JsonString(drive.as_object(), "root"));
  EXPECT_EQ((std::vector<std::string>{"Google Drive=" + (home.Path() / "My Drive").string(),
                                      "OneDrive=" + (home.Path() / "OneDrive").string(),
                                      "OneDrive (Work)=" + work.Path().string(),
                                      "Dropbox=" + (home.Path() / "Dropbox").string(),
                                      "pCloud Drive=" + (home.Path() / "pCloudDrive").string()}),
            seen);
  // Each drive's backup path is its root, then "Zavora Backups", then the application name; entry
  // 3 is Dropbox.
  EXPECT_EQ((home.Path() / "Dropbox" / "Zavora Backups" / "zavora-radio").string(),
            JsonString(drives[3].as_object(), "path"));
  // With no folders given, no drive is reported.
  EXPECT_TRUE(DetectDrives(DriveEnvironment{}, "zavora-radio").empty());
}

TEST(BackupConfig, MemberRules) {
  struct Interval {
    const char *text;
    const char *stored;
    std::int64_t seconds;
  };
  // Intervals are trimmed and lower-cased; an unknown or empty one is stored and timed as daily
  // (86400 seconds), and "6hours" is 21600.
  for (const Interval &c : std::initializer_list<Interval>{{"hourly", "hourly", 3600},
                                                           {" 6HOURS ", "6hours", 21600},
                                                           {"daily", "daily", 86400},
                                                           {"Weekly", "weekly", 604800},
                                                           {"monthly", "daily", 86400},
                                                           {"", "daily", 86400}}) {
    EXPECT_EQ(c.stored, NormaliseInterval(c.text)) << c.text;
    EXPECT_EQ(c.seconds, IntervalSeconds(c.text)) << c.text;
  }
  struct Keep {
    json::value value;
    std::int64_t stored;
  };
  // Numbers are cut to whole values and held in 3 to 365 (0 and -5 give 3, 1000 gives 365, 7.9
  // gives 7); a string, a null or no value at all gives 30.
  for (const Keep &c : std::initializer_list<Keep>{{json::value(0), 3},
                                                   {json::value(1000), 365},
                                                   {json::value(12), 12},
                                                   {json::value(7.9), 7},
                                                   {json::value(-5), 3},
                                                   {json::value("40"), 30},
                                                   {json::value(nullptr), 30}})
    EXPECT_EQ(c.stored, ClampKeepCount(&c.value)) << json::serialize(c.value);
  EXPECT_EQ(30, ClampKeepCount(nullptr));

  // Blanks are trimmed and characters are counted rather than bytes, with four needed: four
  // two-byte letters pass, two three-byte letters and a trimmed "abc" fail.
  EXPECT_TRUE(PasswordIsUsable("abcd"));
  EXPECT_TRUE(PasswordIsUsable("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));  // four letters, eight bytes
  EXPECT_FALSE(PasswordIsUsable("  abc \t"));
  EXPECT_FALSE(PasswordIsUsable("\xE2\x9C\x93\xE2\x9C\x93"));  // two letters, six bytes
}

// The due-check at given times: nothing until automatic backups are on with
// a password; then due when the planned time has come or none is planned,
// and the plan moves one interval past the check.
TEST(BackupConfig, DueCheckWithAGivenClock) {
  json::object config = DefaultBackupConfig("/backups");
  // The default settings have automatic backups off, and a too-short password blocks a run without
  // planning one.
  EXPECT_FALSE(ClaimDueRun(config, 1000, "pass"));
  config["enabled"] = true;
  EXPECT_FALSE(ClaimDueRun(config, 1000, "abc"));
  EXPECT_EQ(0, JsonInt(config, "nextBackupEpoch"));

  // The plan is set one interval past the check, daily by default.
  EXPECT_TRUE(ClaimDueRun(config, 1000, "pass")) << "none planned";
  EXPECT_EQ(1000 + 86400, JsonInt(config, "nextBackupEpoch"));
  EXPECT_FALSE(ClaimDueRun(config, 1000 + 86399, "pass"));
  config["interval"] = "hourly";
  // A changed interval applies from the next claim, which is due exactly at the planned time.
  EXPECT_TRUE(ClaimDueRun(config, 1000 + 86400, "pass"));
  EXPECT_EQ(1000 + 86400 + 3600, JsonInt(config, "nextBackupEpoch"));
  // A run missed while the engine was off happens at the next check.
  EXPECT_TRUE(ClaimDueRun(config, 5000000, "pass"));
  // The new plan counts from the check, not from the missed time, so the missed runs are not made
  // up.
  EXPECT_EQ(5000000 + 3600, JsonInt(config, "nextBackupEpoch"));
}
