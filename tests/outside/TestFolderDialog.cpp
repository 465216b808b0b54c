/*
 * Checks PickFolder against a shell script posing as the dialog tool: the chosen folder is the
 * trimmed output line of a run that exits 0, every other outcome gives nothing, and arguments
 * reach the tool without a shell reading them. The PowerShell cases check how the dialog's
 * description is quoted inside a double-quoted string.
 */
#include "outside/FolderDialog.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

namespace zavora {
namespace {

// A stand-in for the dialog tool: a script that records its arguments, one
// a line, and then does what the test says.
std::string StandIn(const test::TempDir &dir, const std::string &body) {
  auto path = dir.Path() / "dialog";
  // Arguments are written to args in the same directory before the test's own commands run, so the
  // file exists whatever the body then does.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                             (dir.Path() / "args").string() + "\"\n" + body + "\n";
  // owner_all replaces the mode with read, write and execute for the owner, which makes the script
  // runnable.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(FolderDialog, OutcomesOfTheTool) {
  struct Case {
    const char *script;
    std::optional<std::string> chosen;
  };
  // Error text on stderr is ignored and trailing spaces are cut, but a nonzero exit code or an
  // empty output means no folder, even when a path was printed.
  for (const Case &c : std::initializer_list<Case>{
           {"echo /home/user/Music; exit 0", "/home/user/Music"},
           {"echo 'Gtk-WARNING **: no theme' >&2; echo '/srv/My Music  '; exit 0", "/srv/My Music"},
           {"exit 1", std::nullopt},                          // cancelled
           {"echo /home/user/Music; exit 5", std::nullopt},   // the tool's own time-out
           {"exit 0", std::nullopt},                          // nothing chosen
           {"echo 'cannot open display' >&2; exit 0", std::nullopt},
       }) {
    test::TempDir dir;
    FolderDialogRequest request;
    request.program = StandIn(dir, c.script);
    EXPECT_EQ(c.chosen, PickFolder(request)) << c.script;
  }
}

TEST(FolderDialog, MissingToolAndTimeLimit) {
  FolderDialogRequest missing;
  missing.program = "/nonexistent/zenity";
  EXPECT_EQ(std::nullopt, PickFolder(missing));

  test::TempDir dir;
  FolderDialogRequest slow;
  slow.program = StandIn(dir, "sleep 30; echo /late");
  // The script would sleep 30 seconds; the 300 ms limit must end the wait with no folder.
  slow.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(std::nullopt, PickFolder(slow));
}

TEST(FolderDialog, ArgumentsReachTheToolUnchanged) {
  test::TempDir dir;
  FolderDialogRequest request;
  request.program = StandIn(dir, "echo /x");
  request.title = "Choose \"$(touch pwned)\" `folder`; it's yours";
  request.initial_folder = "/home/user/My Backups";
  ASSERT_EQ("/x", PickFolder(request).value_or(""));
  std::ifstream in(dir.Path() / "args");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The title arrives verbatim in one argument and the initial folder gets a trailing slash.
  EXPECT_EQ("--file-selection\n--directory\n--title=" + request.title + "\n--filename=/home/user/My Backups/\n", all);
  // Had a shell read the title, $(touch pwned) would have created this file in the current
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  FolderDialogRequest plain;
  // With nothing set, only the program name and the two fixed options remain.
  EXPECT_EQ((std::vector<std::string>{"zenity", "--file-selection", "--directory"}), ZenityFolderDialogArgs(plain));
}

TEST(FolderDialog, PowerShellScript) {
  EXPECT_EQ(
      "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
      "$d.Description = \"Choose your Music folder\"; if ($d.ShowDialog() -eq \"OK\") { Write-Output "
      "$d.SelectedPath }",
      PowerShellFolderDialogScript("Choose your Music folder"));
  struct Case {
    const char *description, *quoted;
  };
  // Inside the double-quoted description, the double quote, $ and the backtick each get a
  // backtick, the single quote stays, CR and LF each become a space, and the multibyte quotes
  // around the word are escaped like the plain one.
  for (const Case &c : std::initializer_list<Case>{
           {"Say \"hi\"", "Say `\"hi`\""},
           {"$(Remove-Item C:\\x) $env:USERNAME", "`$(Remove-Item C:\\x) `$env:USERNAME"},
           {"back`tick", "back``tick"},
           {"it's", "it's"},
           {"line\r\nbreak", "line  break"},
           {"\xE2\x80\x9Cquoted\xE2\x80\x9D", "`\xE2\x80\x9Cquoted`\xE2\x80\x9D"},
       }) {
    std::string script = PowerShellFolderDialogScript(c.description);
    EXPECT_NE(std::string::npos, script.find("$d.Description = \"" + std::string(c.quoted) + "\";"))
        << c.description << "\n" << script;
  }
  auto args = PowerShellFolderDialogArgs("Choose your Music folder");
  ASSERT_EQ(4u, args.size());
  EXPECT_EQ((std::vector<std::string>{"powershell.exe", "-NoProfile", "-Command"}),
            std::vector<std::string>(args.begin(), args.begin() + 3));
}

}  // namespace
}  // namespace zavora
