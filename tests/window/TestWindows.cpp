// The two windows for real, on a virtual display: the web view showing a
// page the engine serves, and the controller beside a stand-in browser.
#include "window/VirtualDisplay.hpp"

#include "common/Json.hpp"
#include "outside/Sqlite.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

constexpr const char *kTitle = "Zavora Radio: Live FM & World";
constexpr const char *kControllerTitle = "Zavora Radio: Live FM & World \u2014 Engine Running";
constexpr std::chrono::seconds kWindowWait{60};
constexpr int kExitWaitMs = 30000;

// A desktop for one engine: the display, a stand-in `xdg-open` that notes
// each address it is given, and home folders of its own.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Unavailable().empty()) GTEST_SKIP() << display_.Unavailable();
    fs::create_directories(home_.Path() / "bin");
    fake_opener_ = home_.Path() / "bin" / "xdg-open";
    std::ofstream(fake_opener_) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << OpenerLog().string() << "'\n";
    ::chmod(fake_opener_.c_str(), 0755);
  }

  fs::path OpenerLog() const { return home_.Path() / "xdg-open.log"; }

  // The addresses handed to the browser so far, in order, waiting up to five
  // seconds for `count` of them.
  std::vector<std::string> Opened(size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
      lines.clear();
      std::ifstream in(OpenerLog());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  // An engine with a window: `library` beside it, this display, software
  // rendering, no web-process sandbox (a container as root has none to give).
  EngineProcess::Options WindowOptions(const char *library, bool real_ui) const {
    EngineProcess::Options options;
    options.args = {};
    options.headless_line = false;
    options.copy_ui = real_ui;
    options.app_files = {library};
    options.port = FreePort();
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    options.env = {{"DISPLAY", display_.Name()},
                   {"WAYLAND_DISPLAY", ""},
                   {"GDK_BACKEND", "x11"},
                   {"NO_AT_BRIDGE", "1"},
                   {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                   {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                   {"HOME", home_.Path().string()},
                   {"XDG_CONFIG_HOME", (home_.Path() / "config").string()},
                   {"XDG_DATA_HOME", (home_.Path() / "data").string()},
                   {"XDG_CACHE_HOME", (home_.Path() / "cache").string()},
                   {"PATH", (home_.Path() / "bin").string() + ":" + path}};
    return options;
  }

  static bool Built(const char *library) { return fs::exists(BuiltAppDir() / AppFileName(library)); }

  VirtualDisplay display_;
  TempDir home_;
  fs::path fake_opener_;
};

// Waits until GET /api/state has the section; its JSON text, or "".
std::string WaitForSection(const EngineProcess &engine, const std::string &name) {
  for (int i = 0; i < 300; ++i) {
    HttpResult state = Get(engine.Url("/api/state"));
    if (auto document = ParseJson(state.body); document && document->is_object()) {
      if (const json::value *section = document->as_object().if_contains(name)) return ToJson(*section);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// What an ended engine left: the section as stored, after checking that
// the write-ahead log was folded into the database on the way out.
std::string StoredSection(const EngineProcess &engine, const std::string &name) {
  const fs::path database = engine.DataDir() / "zavora_radio.sqlite3";
  const fs::path wal = engine.DataDir() / "zavora_radio.sqlite3-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the log was not checkpointed";
  sqlite::Database db(database, SQLITE_OPEN_READONLY);
  sqlite::Statement statement(db, "SELECT v FROM app_sections WHERE k = :k;");
  statement.Bind(":k", name);
  return statement.Step() ? std::string(statement.ColumnText(0)) : "";
}

// Three seconds of a quiet 440 Hz tone as a WAV file (8 kHz, 16-bit mono).
void WriteTone(const fs::path &file) {
  constexpr std::uint32_t kRate = 8000, kSamples = 3 * kRate;
  std::string bytes = "RIFF";
  auto put32 = [&bytes](std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xff); };
  auto put16 = [&bytes](std::uint16_t v) { bytes += char(v & 0xff); bytes += char(v >> 8); };
  put32(36 + kSamples * 2);
  bytes += "WAVEfmt ";
  put32(16), put16(1), put16(1), put32(kRate), put32(kRate * 2), put16(2), put16(16);
  bytes += "data";
  put32(kSamples * 2);
  for (std::uint32_t i = 0; i < kSamples; ++i) put16(std::uint16_t(std::int16_t(2000 * std::sin(i * 2 * M_PI * 440 / kRate))));
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A page that writes a section as it loads and plays a tone without anyone
// pressing anything (noted once it has played a moment), then tries to leave
// for another site twice (a link, a script); both go to the browser and the
// page stays, which its last section shows.
std::string TestPage(int port) {
  const std::string elsewhere = "http://localhost:" + std::to_string(port);
  return R"(<!doctype html><html><head><title>window check</title></head><body>
<h1>Window check</h1><a id="elsewhere" href=")" +
         elsewhere + R"(/linked">another site</a>
<audio id="tone" autoplay src="/api/media/file/tone.wav"></audio>
<script>
function put(section, data) {
  return fetch('/api/state/put', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                  body: JSON.stringify({section: section, data: data})});
}
const tone = document.getElementById('tone');
let played = false;
tone.addEventListener('timeupdate', () => {
  if (!played && tone.currentTime > 0.2) { played = true; put('autoplay', true); }
});
window.addEventListener('load', async () => {
  await put('windowCheck', {shown: true, ratio: 0.5});
  document.getElementById('elsewhere').click();
  setTimeout(() => { location.href = ')" +
         elsewhere + R"(/replaced'; }, 500);
  setTimeout(() => put('pageStayed', true), 2500);
});
</script></body></html>)";
}

}  // namespace

TEST_F(WindowTest, WebViewShowsThePageAndClosingItEndsTheEngineInOrder) {
  if (!Built("zavora_webview.so")) GTEST_SKIP() << "zavora_webview.so was not built";
  EngineProcess::Options options = WindowOptions("zavora_webview.so", false);
  EngineProcess engine(options);
  fs::create_directories(engine.AppDir() / "ui");
  std::ofstream(engine.AppDir() / "ui" / "index.html") << TestPage(options.port);
  WriteTone(engine.DataDir() / "media" / "tone.wav");
  ASSERT_TRUE(engine.Start()) << engine.Output();
  ASSERT_TRUE(display_.WaitForWindow(kTitle, kWindowWait)) << engine.Output();
  EXPECT_EQ(R"({"shown":true,"ratio":0.5})", WaitForSection(engine, "windowCheck")) << engine.Output();
  EXPECT_EQ("true", WaitForSection(engine, "pageStayed"));
  EXPECT_EQ("true", WaitForSection(engine, "autoplay"));
  const std::string elsewhere = "http://localhost:" + std::to_string(engine.Port());
  EXPECT_EQ((std::vector<std::string>{elsewhere + "/linked", elsewhere + "/replaced"}), Opened(2));

  // As a window manager closes a window: WM_DELETE_WINDOW.
  ASSERT_TRUE(display_.Run({"wmctrl", "-c", kTitle}));
  EXPECT_EQ(std::optional<int>(0), engine.WaitForExit(kExitWaitMs)) << engine.Output();
  EXPECT_EQ(R"({"shown":true,"ratio":0.5})", StoredSection(engine, "windowCheck"));
}

TEST_F(WindowTest, WebViewShowsTheApplicationAndSigtermClosesIt) {
  if (!Built("zavora_webview.so")) GTEST_SKIP() << "zavora_webview.so was not built";
  EngineProcess engine(WindowOptions("zavora_webview.so", true));
  ASSERT_TRUE(engine.Start()) << engine.Output();
  ASSERT_TRUE(display_.WaitForWindow(kTitle, kWindowWait)) << engine.Output();
  // Time for the page to lay out its stations and logos.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_TRUE(display_.Screenshot(fs::path(ZAVORA_SCREENSHOT_DIR) / "webview-window.png"));
  ASSERT_EQ(200, Post(engine.Url("/api/state/put"), R"({"section":"recent","data":["kept"]})").status);
  EXPECT_EQ(0, engine.Stop(kExitWaitMs)) << engine.Output();
  EXPECT_TRUE(display_.HasNoWindow(kTitle));
  EXPECT_EQ(R"(["kept"])", StoredSection(engine, "recent"));
}

TEST_F(WindowTest, ControllerOpensThePageAndEndsTheEngineInOrder) {
  if (!Built("zavora_controller.so")) GTEST_SKIP() << "zavora_controller.so was not built";
  enum class Ending { kSaveAndQuit, kCloseBox, kSigterm };
  struct Case {
    const char *label;
    Ending ending;
  };
  for (const Case &c : std::initializer_list<Case>{{"Save & Quit", Ending::kSaveAndQuit},
                                                   {"close box", Ending::kCloseBox},
                                                   {"SIGTERM", Ending::kSigterm}}) {
    fs::remove(OpenerLog());
    EngineProcess engine(WindowOptions("zavora_controller.so", false));
    ASSERT_TRUE(engine.Start()) << c.label << engine.Output();
    std::optional<std::string> window = display_.WaitForWindow(kControllerTitle, kWindowWait);
    ASSERT_TRUE(window) << c.label << engine.Output();
    // The page was handed to the browser before the window showed.
    const std::string address = engine.Url("/");
    EXPECT_EQ(std::vector<std::string>{address}, Opened(1)) << c.label;
    if (c.ending == Ending::kSaveAndQuit) {
      EXPECT_TRUE(display_.Screenshot(fs::path(ZAVORA_SCREENSHOT_DIR) /
                                    (RunsUnderWine() ? "controller-window-wine.png" : "controller-window.png")));
      // "Open Application Window", twice: the page opens each time.
      ASSERT_TRUE(display_.Click(*window, 18 + 105, 98 + 18));
      EXPECT_EQ((std::vector<std::string>{address, address}), Opened(2));
      ASSERT_TRUE(display_.Click(*window, 18 + 105, 98 + 18));
      EXPECT_EQ((std::vector<std::string>{address, address, address}), Opened(3));
    }
    ASSERT_EQ(200, Post(engine.Url("/api/state/put"), R"({"section":"favorites","data":["kept"]})").status);
    switch (c.ending) {
      case Ending::kSaveAndQuit:
        ASSERT_TRUE(display_.Click(*window, 244 + 100, 98 + 18));
        EXPECT_EQ(std::optional<int>(0), engine.WaitForExit(kExitWaitMs)) << c.label << engine.Output();
        break;
      case Ending::kCloseBox:
        ASSERT_TRUE(display_.Run({"wmctrl", "-c", kControllerTitle}));
        EXPECT_EQ(std::optional<int>(0), engine.WaitForExit(kExitWaitMs)) << c.label << engine.Output();
        break;
      case Ending::kSigterm:
        EXPECT_EQ(0, engine.Stop(kExitWaitMs)) << c.label << engine.Output();
        EXPECT_TRUE(display_.HasNoWindow(kControllerTitle)) << c.label;
        break;
    }
    EXPECT_EQ(R"(["kept"])", StoredSection(engine, "favorites")) << c.label;
  }
}
