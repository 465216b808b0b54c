// The Windows engine's desktop integration under Wine: the printers, a print
// job, the cash drawer and both folder pickers go through powershell.exe,
// here a stand-in (tests/windows/programs/powershell/) first on the
// engine's PATH that records its arguments and the print file and answers
// as PowerShell would; and without any powershell.exe the answers a missing
// tool gives on Linux.
#include "backup/BackupFolderPicker.hpp"
#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/FolderDialog.hpp"
#include "outside/PowerShellScripts.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Path of the program that is copied in as powershell.exe, fixed at build time.
const fs::path kStandIn = ZAVORA_WINDOWS_POWERSHELL;

// How a program under Wine names a folder of this system (drive Z: is /).
std::string WindowsPath(const fs::path &path) {
  std::string text = "Z:" + path.string();
  for (char &c : text)
    if (c == '/') c = '\\';
  return text;
}

// A command's arguments, the program left out: what the stand-in records.
std::vector<std::string> Arguments(const std::vector<std::string> &command) {
  return std::vector<std::string>(command.begin() + 1, command.end());
}

// One call of the stand-in: its arguments, and the print file's bytes.
struct Call {
  std::vector<std::string> args;
  std::string file;
};

class WindowsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunsUnderWine() || !fs::exists(kStandIn)) GTEST_SKIP() << "No Windows build to run under Wine.";
  }

  // The engine; with `power_shell` the stand-in is first on its PATH.
  std::unique_ptr<EngineProcess> Started(bool power_shell) {
    EngineProcess::Options options;
    options.env = {{"ZAVORA_STAND_IN_DIR", WindowsPath(dir_.Path())},
                   {"HOME", dir_.Path().string()},
                   {"XDG_CONFIG_HOME", dir_.Path().string()}};
    if (power_shell) {
      fs::create_directories(dir_.Path() / "bin");
      fs::copy_file(kStandIn, dir_.Path() / "bin" / "powershell.exe");
      // WINEPATH puts the bin folder on the engine's search path, so this copy is the
      // powershell.exe it finds.
      options.env.emplace_back("WINEPATH", WindowsPath(dir_.Path() / "bin"));
    }
    auto engine = std::make_unique<EngineProcess>(options);
    fs::remove(engine->AppDir() / "ui" / "stations_seed.json");
    EXPECT_TRUE(engine->Start()) << engine->Output();
    return engine;
  }

  // Writes one answer file for the copied program to read.
  void Answer(const std::string &file, const std::string &text) { WriteFileAtomically(dir_.Path() / file, text); }

  // The calls since the last look.
  std::vector<Call> Calls() {
    std::vector<Call> calls;
    const fs::path log = dir_.Path() / "calls.txt";
    // One line per call. A "file=" word holds the print file in hex, "-" stands for an empty
    // argument, and any other word is one argument in hex; a word that fails to decode is kept as
    // "<word>", so a mismatch shows it.
    for (const std::string &line : Split(ReadWholeFile(log).value_or(""), '\n')) {
      if (line.empty()) continue;
      Call call;
      for (const std::string &word : Split(line, ' ')) {
        if (StartsWith(word, "file=")) call.file = HexDecode(word.substr(5)).value_or("<" + word + ">");
        else call.args.push_back(word == "-" ? "" : HexDecode(word).value_or("<" + word + ">"));
      }
      calls.push_back(std::move(call));
    }
    // Removing the log means the next look sees only newer calls.
    fs::remove(log);
    return calls;
  }

  static std::string Printers(EngineProcess &engine) {
    HttpResult scan = Get(engine.Url("/api/zavora/hardware/scan"));
    EXPECT_EQ(200, scan.status) << scan.body;
    const json::object answer = ParseObjectOrEmpty(scan.body);
    const json::value *printers = JsonMember(answer, "printers");
    return printers ? ToJson(*printers) : "<missing>";
  }

  TempDir dir_;
};

const std::string kRight = "\xE2\x80\x99";  // a typographic apostrophe

TEST_F(WindowsDesktop, PrintersListedPrintedAndTheDrawerOpenedThroughPowerShell) {
  auto engine = Started(true);
  // A printer name with a non-ASCII apostrophe, to test quoting and UTF-8 on the way to PowerShell
  // and back.
  const std::string receipt = "Bob" + kRight + "s Receipt";
  struct Case {
    const char *label;
    std::string output;  // what PowerShell prints
    std::string printers;
  };
  // WorkOffline maps to status ("Offline" or "Ready") and Default to isDefault. A lone object, as
  // PowerShell prints for one printer, must still give an array, and empty output gives "[]".
  for (const Case &c : std::initializer_list<Case>{
           {"two printers",
            R"([{"Name":")" + receipt + R"(","PortName":"USB001","Default":true,"WorkOffline":false},)"
            R"({"Name":"Office","PortName":"IP_10.0.0.5","Default":false,"WorkOffline":true}])",
            R"([{"name":")" + receipt + R"(","port":"USB001","isDefault":true,"status":"Ready"},)"
            R"({"name":"Office","port":"IP_10.0.0.5","isDefault":false,"status":"Offline"}])"},
           {"one printer, an object", R"({"Name":"Solo","PortName":"LPT1:","Default":true,"WorkOffline":false})",
            R"([{"name":"Solo","port":"LPT1:","isDefault":true,"status":"Ready"}])"},
           {"none", "", "[]"},
       }) {
    Answer("printers.json", c.output);
    EXPECT_EQ(c.printers, Printers(*engine)) << c.label;
    std::vector<Call> calls = Calls();
    ASSERT_EQ(1u, calls.size()) << c.label;
    // Each scan makes exactly one call, the printer-list script wrapped for UTF-8 output and run
    // without interaction.
    EXPECT_EQ(Arguments(NonInteractiveCommand(WithUtf8Output(PrinterListScript()))), calls[0].args) << c.label;
  }

  // A print and the drawer: the list first (is the printer there and
  // online?), then Out-Printer with the job file, its path and the
  // printer's name in quotes doubled.
  Answer("printers.json", R"([{"Name":")" + receipt + R"(","PortName":"USB001","Default":true,"WorkOffline":false}])");
  json::object job;
  job["printerName"] = receipt;
  // The engine turns line ends into CRLF and ends the job with one: "Total 1,200\nAsante, Zürich"
  // arrives as "Total 1,200\r\nAsante, Zürich\r\n".
  job["content"] = "Total 1,200\nAsante, Z\u00fcrich";
  HttpResult printed = Post(engine->Url("/api/zavora/hardware/print"), ToJson(job));
  EXPECT_EQ(200, printed.status);
  EXPECT_EQ("{\"ok\":true,\"message\":\"Sent print job cleanly to " + receipt + ".\"}", printed.body);
  HttpResult drawer = Post(engine->Url("/api/zavora/hardware/cash-drawer"), "{}");
  EXPECT_EQ("{\"ok\":true,\"message\":\"Sent print job cleanly to System Default Printer.\"}", drawer.body);
  std::vector<Call> calls = Calls();
  // Four calls in order: the list and a print for the job, then the list and a print for the
  // drawer, so calls[1] and calls[3] are the prints.
  ASSERT_EQ(4u, calls.size());
  struct Job {
    const Call &call;
    std::string printer, bytes;
  };
  // The drawer job names no printer and carries a fixed six-byte sequence as its file.
  for (const Job &j : {Job{calls[1], receipt, "Total 1,200\r\nAsante, Z\u00fcrich\r\n"},
                       Job{calls[3], "", std::string("\x1B\x70\x00\x19\xFA\x00", 6)}}) {
    ASSERT_EQ(4u, j.call.args.size());
    const std::string &script = j.call.args[3];
    const std::string prefix = WithUtf8Output("Get-Content -Raw -Encoding UTF8 '");
    ASSERT_EQ(0u, script.find(prefix)) << script;
    // The job file's path is read from between the script's prefix and the next single quote.
    const std::string path = script.substr(prefix.size(), script.find('\'', prefix.size()) - prefix.size());
    // Rebuilding the whole command from that path and the printer name checks how the name is
    // quoted.
    EXPECT_EQ(Arguments(NonInteractiveCommand(WithUtf8Output(PrintFileScript(path, j.printer)))), j.call.args);
    EXPECT_TRUE(StartsWith(path, WindowsPath(engine->AppDir() / "updates") + "\\print_")) << path;
    EXPECT_TRUE(EndsWith(path, ".txt")) << path;
    // Compared as hex, so that control bytes in the drawer sequence read clearly on failure.
    EXPECT_EQ(HexEncode(j.bytes), HexEncode(j.call.file)) << j.printer;
    EXPECT_FALSE(fs::exists(HostPath(path))) << "the job file is removed after the job";
  }

  // Out-Printer's complaint is the answer's reason.
  Answer("print.txt", "Out-Printer : The printer name is invalid.\r\n");
  Answer("print-exit.txt", "1");
  HttpResult refused = Post(engine->Url("/api/zavora/hardware/print"), "{}");
  EXPECT_EQ(422, refused.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Printer spooler could not dispatch job (Out-Printer : The printer name is "
            "invalid.). Check that a printer is connected and online.\"}",
            refused.body);
  EXPECT_EQ(0, engine->Stop());
}

TEST_F(WindowsDesktop, FolderPickersAnswerTheFolderTheBrowserGives) {
  auto engine = Started(true);
  // A folder with a non-ASCII letter and double quotes, which must come back intact as JSON.
  const std::string music = "C:\\Users\\Zo\u00eb\\Music \"Live\"";
  Answer("folder.txt", music + "\r\n");
  EXPECT_EQ("{\"ok\":true,\"folder\":" + JsonQuote(music) + "}",
            Post(engine->Url("/api/media/pick-folder"), "").body);
  // The backup picker starts where the page says when that folder exists.
  const fs::path start = dir_.Path() / "Kiosk's backups";
  fs::create_directories(start);
  json::object body;
  // The padding spaces are trimmed; calls[1] expects the bare Windows path.
  body["initialPath"] = " " + WindowsPath(start) + " ";
  Answer("folder.txt", "\\\\nas\\shop backups");
  // Each backslash of "\\nas\shop backups" is doubled by JSON escaping.
  EXPECT_EQ("{\"ok\":true,\"path\":\"\\\\\\\\nas\\\\shop backups\"}",
            Post(engine->Url("/api/zavora/backup/pick-folder"), ToJson(body)).body);
  // A start folder that does not exist reaches the picker as an empty initial path (calls[2]).
  body["initialPath"] = WindowsPath(dir_.Path() / "missing");
  fs::remove(dir_.Path() / "folder.txt");  // cancelled: nothing printed
  EXPECT_EQ("{\"ok\":false,\"cancelled\":true}",
            Post(engine->Url("/api/zavora/backup/pick-folder"), ToJson(body)).body);
  // Output that names no folder counts as a cancel.
  Answer("folder.txt", "not a folder\r\n");
  EXPECT_EQ("{\"ok\":false,\"cancelled\":true}", Post(engine->Url("/api/media/pick-folder"), "").body);

  std::vector<Call> calls = Calls();
  ASSERT_EQ(4u, calls.size());
  // Wraps only the last element, the script, in UTF-8 output, as the engine does before it runs
  // the command.
  auto utf8 = [](std::vector<std::string> command) {
    command.back() = WithUtf8Output(command.back());
    return command;
  };
  const std::vector<std::string> music_command = utf8(PowerShellFolderDialogArgs("Choose your Music folder"));
  EXPECT_EQ(Arguments(music_command), calls[0].args);
  EXPECT_EQ(Arguments(music_command), calls[3].args);
  for (const auto &[call, folder] : {std::pair<const Call &, std::string>{calls[1], WindowsPath(start)},
                                     std::pair<const Call &, std::string>{calls[2], ""}}) {
    const std::vector<std::string> backup_command = utf8(BackupFolderPicker::PowerShellArgs(folder));
    EXPECT_EQ(Arguments(backup_command), call.args) << folder;
  }
  EXPECT_EQ(0, engine->Stop());
}

TEST_F(WindowsDesktop, WithoutPowerShellTheAnswersOfAMissingTool) {
  // No powershell.exe on the path. The answer files are still written, so any call would show up
  // in calls.txt.
  auto engine = Started(false);
  Answer("printers.json", R"([{"Name":"Receipt","PortName":"USB001","Default":true,"WorkOffline":false}])");
  Answer("folder.txt", "C:\\Music");
  // The list is empty even though printers.json names a printer.
  EXPECT_EQ("[]", Printers(*engine));
  HttpResult printed = Post(engine->Url("/api/zavora/hardware/print"), "{}");
  EXPECT_EQ(422, printed.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Printer spooler could not dispatch job (No active printer queue). Check that "
            "a printer is connected and online.\"}",
            printed.body);
  // The cash drawer fails with the very body the print gave.
  EXPECT_EQ(printed.body, Post(engine->Url("/api/zavora/hardware/cash-drawer"), "{}").body);
  EXPECT_EQ("{\"ok\":false,\"cancelled\":true}", Post(engine->Url("/api/media/pick-folder"), "").body);
  EXPECT_EQ("{\"ok\":false,\"cancelled\":true}", Post(engine->Url("/api/zavora/backup/pick-folder"), "{}").body);
  // Not one call reached the recording program.
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(0, engine->Stop());
}

}  // namespace
