/*
 * Tests the desktop window launch against fake window libraries that write the arguments they
 * receive into call.txt, in the folder named by ZAVORA_FAKE_WINDOW_LOG. RunWebViewHost reports a
 * shown window only when the library's entry point returns 1. RunControllerWindow opens the
 * browser first and, whenever the library is usable, ends with the web address opened twice.
 * FindAppIcon picks an icon by a fixed order of places and file kinds.
 */
#include "startup/WindowHost.hpp"

#include "outside/FakeTools.hpp"
#include "startup/Host.hpp"
#include "support/TempDir.hpp"
#include "window/WindowEntryPoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zavora;
namespace fs = std::filesystem;

namespace {

constexpr const char *kAddress = "http://127.0.0.1:19031/";

// A missing file gives an empty string, which is how Call() reads as "" when no library function
// ran.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first, so nested names such as "ui/x.ico" can be created directly.
void Touch(const fs::path &path, const std::string &content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// An app folder whose window library is `library` (nullptr: none, "": a file
// that is no library); the stand-ins log their calls into it.
struct AppWithLibrary {
  test::TempDir dir;
  // A null library leaves no file at all, an empty one writes plain text under the library's name,
  // and any other value copies that fake library in.
  AppWithLibrary(const char *file, const char *library) {
    if (library && *library) fs::copy_file(library, dir.Path() / file);
    if (library && !*library) Touch(dir.Path() / file, "not a library");
    // The icon is always present, so every call that reaches a library is expected to receive its
    // path as the last argument.
    Touch(dir.Path() / "ui" / "app-icon.png");
    ::setenv("ZAVORA_FAKE_WINDOW_LOG", dir.Path().c_str(), 1);
  }
  std::string Call() const { return ReadFile(dir.Path() / "call.txt"); }
};

}  // namespace

// Exit values 0 and 2 both reach the library but show no window; only 1 counts as shown.
TEST(WindowHost, WebViewLibraryIsUsedOnlyWhenItAnswersOne) {
  struct Case {
    const char *label;
    const char *library;
    bool called;
    bool shown;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"no library", nullptr, false, false},
           {"not a library", "", false, false},
           {"no entry point", ZAVORA_FAKE_WINDOW_no_entry, false, false},
           {"answers 0", ZAVORA_FAKE_WINDOW_returns_0, true, false},
           {"answers 2", ZAVORA_FAKE_WINDOW_returns_2, true, false},
           {"answers 1", ZAVORA_FAKE_WINDOW_returns_1, true, true}}) {
    AppWithLibrary app(kWebViewLibraryFile, c.library);
    EXPECT_EQ(c.shown, RunWebViewHost(app.dir.Path(), kWindowTitle, kAddress, kWindowWidth, kWindowHeight))
        << c.label;
    if (!c.called) {
      EXPECT_EQ("", app.Call()) << c.label;
      continue;
    }
    // Title, address, width, height, app folder with its separator, icon.
    const std::string folder = app.dir.Path().string() + "/";
    EXPECT_EQ(std::string("Zavora Radio: Live FM & World\n") + kAddress + "\n1380\n860\n" + folder + "\n" + folder +
                  "ui/app-icon.png\n",
              app.Call())
        << c.label;
  }
}

TEST(WindowHost, ControllerOpensTheBrowserFirstAndOnlyWebAddresses) {
  struct Case {
    const char *label;
    const char *library;
    ControllerOutcome outcome;
    size_t browser_runs;  // the first before the window, one from the window
  };
  for (const Case &c : std::initializer_list<Case>{
           {"no library", nullptr, ControllerOutcome::kUnavailable, 0},
           {"no entry point", ZAVORA_FAKE_WINDOW_no_entry, ControllerOutcome::kUnavailable, 0},
           {"answers 0", ZAVORA_FAKE_WINDOW_returns_0, ControllerOutcome::kNotShown, 2},
           {"answers 1", ZAVORA_FAKE_WINDOW_returns_1, ControllerOutcome::kClosed, 2}}) {
    test::FakeTools tools;
    tools.Add("xdg-open", 0);
    AppWithLibrary app(kControllerLibraryFile, c.library);
    // A missing library or entry point gives kUnavailable and opens no browser. A library
    // returning 0 gives kNotShown, and one returning 1 gives kClosed.
    EXPECT_EQ(c.outcome, RunControllerWindow(app.dir.Path(), kWindowTitle, kAddress)) << c.label;
    if (c.browser_runs == 0) {
      EXPECT_FALSE(tools.Ran("xdg-open")) << c.label;
      continue;
    }
    // Unlike the web view host, the controller receives no width, height or app folder, only the
    // title, address and icon path.
    EXPECT_EQ(std::string("Zavora Radio: Live FM & World\n") + kAddress + "\n" + app.dir.Path().string() +
                  "/ui/app-icon.png\n",
              app.Call())
        << c.label;
    // The file address the window handed over never reached the desktop.
    EXPECT_EQ(std::vector<std::string>(c.browser_runs, kAddress), tools.Runs("xdg-open", c.browser_runs + 1))
        << c.label;
  }
}

// The checked order is ui/app-icon.ico, then any .ico in the app folder, then any .ico in ui, and
// last ui/app-icon.png. The extension matches in any letter case. A folder ending in .ico is
// skipped, and finding nothing gives an empty path.
TEST(WindowHost, AppIconSearchOrder) {
  struct Case {
    const char *label;
    std::vector<const char *> files;
    const char *icon;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"the ui's own icon first", {"ui/app-icon.ico", "other.ico", "ui/app-icon.png"}, "ui/app-icon.ico"},
           {"an icon beside the executable", {"other.ico", "ui/x.ico", "ui/app-icon.png"}, "other.ico"},
           {"letter case of the extension", {"OTHER.ICO"}, "OTHER.ICO"},
           {"an icon in ui", {"ui/x.ico", "ui/app-icon.png"}, "ui/x.ico"},
           {"the page's PNG", {"ui/app-icon.png", "ui/readme.txt"}, "ui/app-icon.png"},
           {"a folder named .ico is no icon", {"folder.ico/inner.txt"}, ""},
           {"none", {"ui/readme.txt"}, ""}}) {
    test::TempDir app;
    for (const char *file : c.files) Touch(app.Path() / file);
    // An empty icon name in a case stands for the empty path FindAppIcon returns when nothing
    // qualifies.
    const fs::path expected = *c.icon ? app.Path() / c.icon : fs::path();
    EXPECT_EQ(expected, FindAppIcon(app.Path())) << c.label;
  }
}
