// Desktop actions against fake tools on PATH.
#include "outside/DesktopBrowser.hpp"
#include "outside/DesktopNotification.hpp"
#include "outside/FakeTools.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::test;

TEST(DesktopNotification, TitleAndBodyArriveAsTypedAfterTheOptions) {
  // Argument 0 is the tool and 2 and 3 hold further options; the -- at 4 keeps a title starting
  // with dashes from being read as an option, and only the body, read as markup, has &, < and >
  // escaped.
  std::vector<std::string> args = NotifySendArguments("Zavora Radio", "--help 'x'", "Tom & Jerry <b>");
  ASSERT_EQ(7u, args.size());
  EXPECT_EQ("--app-name=Zavora Radio", args[1]);
  EXPECT_EQ("--", args[4]);
  EXPECT_EQ("--help 'x'", args[5]);
  EXPECT_EQ("Tom &amp; Jerry &lt;b&gt;", args[6]);
}

TEST(DesktopNotification, ResultFollowsTheToolsExitCode) {
  FakeTools tools;
  EXPECT_FALSE(ShowDesktopNotification("App", "Title", "Body"));  // no tool at all
  tools.Add("notify-send", 1);
  EXPECT_FALSE(ShowDesktopNotification("App", "Title", "Body"));
  // Adding the tool again with exit code 0 makes the same call succeed.
  tools.Add("notify-send", 0);
  EXPECT_TRUE(ShowDesktopNotification("App", "It's $HOME", "`id`"));
  // One argument per line, exactly as given, so no shell expanded $HOME or ran the backticks.
  EXPECT_EQ("--app-name=App\n--icon=dialog-information\n--expire-time=4000\n--\nIt's $HOME\n`id`\n",
            tools.Arguments("notify-send"));
}

TEST(DesktopBrowser, HandsTheAddressOverAsOneArgument) {
  FakeTools tools;
  EXPECT_FALSE(OpenWebAddress("https://example.com/"));  // no opener
  tools.Add("xdg-open", 0);
  // An address that would read as an option is refused even though the opener exits 0.
  EXPECT_FALSE(OpenWebAddress("--help"));
  EXPECT_TRUE(OpenWebAddress("https://example.com/a b?q=1&r=2;x|y"));
  EXPECT_EQ("https://example.com/a b?q=1&r=2;x|y\n", tools.Arguments("xdg-open"));
}
