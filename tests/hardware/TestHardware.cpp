// Hardware routes with fake lp/lpstat on PATH and modems on pseudo-terminals.
#include "hardware/HardwareText.hpp"
#include "hardware/TZavoraHardware.hpp"
#include "outside/PowerShellScripts.hpp"
#include "support/FakeModem.hpp"
#include "support/ScopedEnv.hpp"
#include "support/SuiteFixture.hpp"

#include <future>
#include <sys/stat.h>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

const char *kListing =
    "system default destination: Receipt\n"
    "printer Receipt is idle.  enabled since Mon 01 Jan 2024\n"
    "printer Office is idle.  enabled since Mon 01 Jan 2024\n"
    "printer Paused disabled since Mon 01 Jan 2024 -\n"
    "printer Closed is idle.  enabled since Mon 01 Jan 2024\n"
    "printer -dash is idle.  enabled since Mon 01 Jan 2024\n"
    "printer Bob's is idle.  enabled since Mon 01 Jan 2024\n"
    "device for Receipt: usb://EPSON/TM-T20II?serial=123\n"
    "device for Office: smb://clerk:hunter2@fileserver/office\n"
    "Receipt accepting requests since Mon 01 Jan 2024\n"
    "Office accepting requests since Mon 01 Jan 2024\n"
    "Paused accepting requests since Mon 01 Jan 2024\n"
    "Closed not accepting requests since Mon 01 Jan 2024 -\n"
    "-dash accepting requests since Mon 01 Jan 2024\n"
    "Bob's accepting requests since Mon 01 Jan 2024\n";

// lpstat prints the listing; lp records its arguments (one per line) and a
// copy of the file it was given, one pair per job, then prints `lp_output`
// and exits with `lp_exit`.
class FakeCups {
 public:
  explicit FakeCups(int lp_exit = 0, const std::string &lp_output = "request id is Receipt-1 (1 file(s))",
                    const std::string &listing = kListing)
      : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const std::string dir = dir_.Path().string();
    Write("lpstat", "#!/bin/sh\n/bin/cat '" + dir + "/listing'\n");
    std::ofstream(dir_.Path() / "listing") << listing;
    std::ofstream(dir_.Path() / "lp_output") << lp_output;
    Write("lp", "#!/bin/sh\nn=$$\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/args.'$n\n"
                "for last in \"$@\"; do :; done\n/bin/cp \"$last\" '" + dir + "/job.'$n\n"
                "/bin/cat '" + dir + "/lp_output'\nexit " + std::to_string(lp_exit) + "\n");
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~FakeCups() { ::setenv("PATH", old_path_.c_str(), 1); }

  struct Job {
    std::string arguments;
    std::string bytes;
  };
  std::vector<Job> Jobs() const {
    std::vector<Job> jobs;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("args.", 0) != 0) continue;
      jobs.push_back({Read(entry.path()), Read(dir_.Path() / ("job." + name.substr(5)))});
    }
    return jobs;
  }

 private:
  void Write(const std::string &name, const std::string &script) {
    std::ofstream(dir_.Path() / name) << script;
    ::chmod((dir_.Path() / name).c_str(), 0755);
  }
  static std::string Read(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TempDir dir_;
  std::string old_path_;
};

class Hardware : public SuiteFixture {
 protected:
  void SetUp() override {
    Manager();
    ModemTimings timings;
    timings.probe = 150ms;
    hardware_ = std::make_unique<TZavoraHardware>(manager_->Core(), timings);
    hardware_->AddRoutes(*routes_);
  }
  std::vector<std::string> PrintFiles() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(app_dir_ / "updates"))
      names.push_back(entry.path().filename().string());
    return names;
  }
  std::unique_ptr<TZavoraHardware> hardware_;
};

TEST_F(Hardware, ScanListsPrintersWithoutCredentialsAndProbesListedPorts) {
  FakeCups cups;
  FakeModem modem;
  FakeModem silent(FakeModem::Mode::kSilent);
  ScopedEnv ports("ZAVORA_SERIAL_PORTS", modem.Path() + ":" + silent.Path() + ":/dev/ttyNOPE7");
  SuiteAnswer answer = Call("POST", "/api/zavora/hardware/scan");
  ASSERT_EQ(200, answer.status);
  EXPECT_FALSE(Contains(answer.body, "hunter2"));
  json::object scan = answer.Json();
  EXPECT_TRUE(JsonBool(scan, "ok"));
  const json::array &printers = *JsonArray(scan, "printers");
  ASSERT_EQ(6u, printers.size());
  EXPECT_EQ(ParseJson("{\"name\":\"Receipt\",\"port\":\"usb://EPSON/TM-T20II?serial=123\",\"isDefault\":true,"
                      "\"status\":\"Ready\"}"),
            printers[0]);
  EXPECT_EQ("smb://fileserver/office", JsonString(printers[1].as_object(), "port"));
  EXPECT_EQ("USB/Spooler", JsonString(printers[2].as_object(), "port"));
  EXPECT_EQ("Offline", JsonString(printers[2].as_object(), "status"));  // disabled
  EXPECT_EQ("Offline", JsonString(printers[3].as_object(), "status"));  // rejecting jobs

  // The missing device and the port that opens but never answers the probe
  // are skipped (the machine's own ports may be listed too).
  std::map<std::string, json::object> modems;
  for (const json::value &m : *JsonArray(scan, "modems")) modems[JsonString(m.as_object(), "port")] = m.as_object();
  ASSERT_TRUE(modems.count(modem.Path()));
  EXPECT_FALSE(modems.count(silent.Path()));
  EXPECT_FALSE(modems.count("/dev/ttyNOPE7"));
  EXPECT_EQ(ParseJson("{\"model\":\"SIM800L\",\"port\":\"" + modem.Path() +
                      "\",\"imei\":\"867856030123456\",\"status\":\"Ready\"}"),
            json::value(modems[modem.Path()]));

  // The info answer shows the last scan.
  json::object info = Call("GET", "/api/zavora/info").Json();
  EXPECT_EQ(scan, *JsonObject(info, "hardware"));
}

TEST_F(Hardware, ScanWithoutPrintSystemOrPortsIsEmpty) {
  ScopedEnv path("PATH", "/nonexistent");
  ScopedEnv ports("ZAVORA_SERIAL_PORTS", "");
  json::object scan = Call("GET", "/api/zavora/hardware/scan").Json();
  EXPECT_TRUE(JsonArray(scan, "printers")->empty());
  for (const json::value &m : *JsonArray(scan, "modems"))  // only real ports of this machine, if any
    EXPECT_EQ(0u, JsonString(m.as_object(), "port").rfind("/dev/tty", 0));
}

TEST_F(Hardware, PrintArgumentsContentAndRefusedQueues) {
  FakeCups cups;
  struct Case {
    json::object body;
    int status;
    const char *message;
    std::string arguments_before_file;  // "" when lp must not run
  };
  for (const Case &c : std::initializer_list<Case>{
           {{{"printerName", "Bob's"}, {"content", "Total: 100\nThanks"}}, 200, "Sent print job cleanly to Bob's.",
            "-d\nBob's\n"},
           {{{"printerName", "-dash"}, {"content", "x"}}, 200, "Sent print job cleanly to -dash.", "-d\n-dash\n"},
           {{{"printerName", "Paused"}, {"content", "x"}}, 422,
            "Printer spooler could not dispatch job (Printer 'Paused' is paused or not accepting jobs). Check that a "
            "printer is connected and online.",
            ""},
           {{{"printerName", "Closed"}, {"content", "x"}}, 422,
            "Printer spooler could not dispatch job (Printer 'Closed' is paused or not accepting jobs). Check that a "
            "printer is connected and online.",
            ""},
           {{{"printerName", "Gone"}, {"content", "x"}}, 422,
            "Printer spooler could not dispatch job (Printer 'Gone' is not installed). Check that a printer is "
            "connected and online.",
            ""},
       }) {
    size_t before = cups.Jobs().size();
    SuiteAnswer answer = Post("/api/zavora/hardware/print", c.body);
    EXPECT_EQ(c.status, answer.status) << answer.body;
    EXPECT_EQ(c.message, JsonString(answer.Json(), c.status == 200 ? "message" : "error"));
    auto jobs = cups.Jobs();
    if (c.arguments_before_file.empty()) {
      EXPECT_EQ(before, jobs.size()) << c.message;
      continue;
    }
    ASSERT_EQ(before + 1, jobs.size());
  }
  for (const char *prefix : {"-d\nBob's\n/", "-d\n-dash\n/"}) {
    bool ran = false;
    for (const auto &job : cups.Jobs()) ran = ran || job.arguments.rfind(prefix, 0) == 0;
    EXPECT_TRUE(ran) << prefix;
  }
  bool found = false;
  for (const auto &job : cups.Jobs()) {
    if (job.arguments.rfind("-d\nBob's\n", 0) != 0) continue;
    found = true;
    EXPECT_EQ("Total: 100\r\nThanks\r\n", job.bytes);
    EXPECT_TRUE(Contains(job.arguments, (app_dir_ / "updates").string() + "/print_"));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(PrintFiles().empty());  // each job file is gone once lp returned
}

TEST_F(Hardware, TestPageOnDefaultPrinterAndNoQueue) {
  {
    FakeCups cups;
    SuiteAnswer answer = Call("POST", "/api/zavora/hardware/print", "");
    EXPECT_EQ("Sent print job cleanly to System Default Printer.", JsonString(answer.Json(), "message"));
    auto jobs = cups.Jobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(std::string::npos, jobs[0].arguments.find("-d\n"));
    EXPECT_TRUE(Contains(jobs[0].bytes, "  ZAVORA RADIO: LIVE FM & WORLD\r\n"));
    EXPECT_TRUE(Contains(jobs[0].bytes, "Printer     : System Default\r\n"));
  }
  FakeCups no_default(0, "", "printer Office is idle.  enabled since Mon\n");
  SuiteAnswer answer = Call("POST", "/api/zavora/hardware/print", "{}");
  EXPECT_EQ(422, answer.status);
  EXPECT_EQ("Printer spooler could not dispatch job (No active printer queue). Check that a printer is connected and "
            "online.",
            JsonString(answer.Json(), "error"));
}

TEST_F(Hardware, LpFailureTextWithoutCredentials) {
  FakeCups cups(1, "lp: Unable to connect to smb://clerk:hunter2@fileserver/office");
  SuiteAnswer answer = Post("/api/zavora/hardware/print", {{"printerName", "Office"}});
  EXPECT_EQ(422, answer.status);
  EXPECT_EQ("Printer spooler could not dispatch job (lp: Unable to connect to smb://fileserver/office). Check that a "
            "printer is connected and online.",
            JsonString(answer.Json(), "error"));
}

TEST_F(Hardware, ParallelJobsKeepTheirOwnContent) {
  FakeCups cups;
  std::vector<std::future<int>> jobs;
  for (int i = 0; i < 6; ++i)
    jobs.push_back(std::async(std::launch::async, [&, i] {
      return Post("/api/zavora/hardware/print", {{"content", "receipt " + std::to_string(i)}}).status;
    }));
  for (auto &job : jobs) EXPECT_EQ(200, job.get());
  std::set<std::string> contents;
  for (const auto &job : cups.Jobs()) contents.insert(job.bytes);
  std::set<std::string> expected;
  for (int i = 0; i < 6; ++i) expected.insert("receipt " + std::to_string(i) + "\r\n");
  EXPECT_EQ(expected, contents);
  EXPECT_TRUE(PrintFiles().empty());
}

TEST_F(Hardware, CashDrawerBytesReachLpRawAndExact) {
  FakeCups cups;
  SuiteAnswer answer = Post("/api/zavora/hardware/cash-drawer", {});
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ("Sent print job cleanly to System Default Printer.", JsonString(answer.Json(), "message"));
  auto jobs = cups.Jobs();
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ(std::string("\x1B\x70\x00\x19\xFA\x00", 6), jobs[0].bytes);
  EXPECT_EQ(0u, jobs[0].arguments.rfind("-o\nraw\n", 0)) << jobs[0].arguments;
  Post("/api/zavora/hardware/cash-drawer", {{"printerName", "Receipt"}, {"content", "ignored"}});
  for (const auto &job : cups.Jobs()) EXPECT_EQ(std::string("\x1B\x70\x00\x19\xFA\x00", 6), job.bytes);
}

TEST(HardwareText, CredentialsAndLineEnds) {
  for (auto [in, out] : std::initializer_list<std::pair<const char *, const char *>>{
           {"smb://user:pass@host/share", "smb://host/share"},
           {"ipp://a@b@host:631/p and socket://u:p@10.0.0.5", "ipp://host:631/p and socket://10.0.0.5"},
           {"usb://EPSON/TM?serial=1", "usb://EPSON/TM?serial=1"},
           {"no address", "no address"}})
    EXPECT_EQ(out, WithoutCredentials(in));
  EXPECT_EQ("a\r\nb\r\nc\r\n", WithCrLf("a\nb\r\nc\r"));
  EXPECT_EQ("a\tb\nc", CleanPrintText(" \x01" "a\tb\x07\nc\x1B "));
}

TEST(PowerShellScripts, ModemAndPrintTextsStayInsideTheirQuotes) {
  EXPECT_EQ("$sp = New-Object System.IO.Ports.SerialPort 'COM3',115200,None,8,one; $sp.ReadTimeout = 3000; "
            "$sp.WriteTimeout = 3000; $sp.Open(); $sp.Write(\"AT+CMGF=1`r\"); Start-Sleep -Milliseconds 300; "
            "$sp.Write(\"AT+CMGS=`\"+254712345678`\"`r\"); Start-Sleep -Milliseconds 350; $sp.Write('it''s "
            "\xE2\x80\x99\xE2\x80\x99ok' + [char]26); Start-Sleep -Milliseconds 1500; $resp = $sp.ReadExisting(); "
            "$sp.Close(); if ($resp -match \"ERROR\") { exit 2 } else { Write-Output \"OK\" }",
            ModemSmsScript("CO'M\xE2\x80\x98" "3", "+254712345678", "it's \xE2\x80\x99ok"));
  EXPECT_EQ("Get-Content -Raw -Encoding UTF8 'C:\\p''s\\print_1.txt' | Out-Printer -Name 'Bob''s'",
            PrintFileScript("C:\\p's\\print_1.txt", "Bob's"));
  EXPECT_EQ("Get-Content -Raw -Encoding UTF8 'C:\\print_1.txt' | Out-Printer", PrintFileScript("C:\\print_1.txt", ""));
  EXPECT_EQ(0u, HardwareScanScript().rfind("$pr = @(Get-CimInstance Win32_Printer", 0));
}

}  // namespace
