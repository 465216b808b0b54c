// The Windows build's PowerShell command lines: text from outside must stay
// inside its single-quoted strings.
#include "outside/PowerShellScripts.hpp"

#include <gtest/gtest.h>

using namespace zavora;

namespace {

const std::string kLeft = "\xE2\x80\x98";   // U+2018
const std::string kRight = "\xE2\x80\x99";  // U+2019
const std::string kBase = "\xE2\x80\x9A";   // U+201A
const std::string kRev = "\xE2\x80\x9B";    // U+201B

// Reports whether one of the five single-quote forms, the ASCII one or a three-byte typographic
// one, starts at i, and its byte length; PowerShell accepts each of them as a single quote.
bool IsQuote(const std::string &s, size_t i, size_t *length) {
  for (const std::string &q : {std::string("'"), kLeft, kRight, kBase, kRev}) {
    if (s.compare(i, q.size(), q) == 0) {
      *length = q.size();
      return true;
    }
  }
  return false;
}

// The literal pieces of a command: the text between the single quotes, with
// doubled quotes read back as one, as PowerShell reads them.
std::vector<std::string> QuotedStrings(const std::string &script) {
  std::vector<std::string> strings;
  size_t i = 0, n = 0;
  while (i < script.size()) {
    if (!IsQuote(script, i, &n)) {
      ++i;
      continue;
    }
    // Skips the opening quote, whichever form it has.
    i += n;
    std::string text;
    for (;;) {
      if (i >= script.size()) return strings;  // unterminated: caught by the caller's expectations
      size_t m = 0;
      if (IsQuote(script, i, &m)) {
        size_t k = 0;
        // A quote right after a quote inside a string stands for one quote character, whatever
        // forms the two are; the first is kept, so 'it''s' reads back as it's.
        if (IsQuote(script, i + m, &k)) {
          text += script.substr(i, m);
          i += m + k;
          continue;
        }
        i += m;
        break;
      }
      text += script[i++];
    }
    strings.push_back(text);
  }
  return strings;
}

}  // namespace

TEST(PowerShellScripts, QuotesAreDoubledOrRemoved) {
  struct Case {
    std::string text, doubled, removed;
  };
  for (const Case &c : {
           // DoublePowerShellQuotes repeats each quote in its own form, RemovePowerShellQuotes
           // drops it, and $, backticks and double quotes pass untouched since single-quoted
           // strings expand nothing.
           Case{"plain $text `n \"x\"", "plain $text `n \"x\"", "plain $text `n \"x\""},
           Case{"it's", "it''s", "its"},
           Case{"a" + kLeft + "b" + kRight, "a" + kLeft + kLeft + "b" + kRight + kRight, "ab"},
           Case{kBase + kRev + "'", kBase + kBase + kRev + kRev + "''", ""},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(c.doubled, DoublePowerShellQuotes(c.text)) << c.text;
    EXPECT_EQ(c.removed, RemovePowerShellQuotes(c.text)) << c.text;
  }
}

TEST(PowerShellScripts, NotificationTextStaysInsideItsStrings) {
  // The title tries to end its string with a typographic quote and run a command; the body carries
  // a variable, a backtick command and a lone opening quote.
  const std::string title = "Backup's done" + kRight + "); Remove-Item C:\\ -Recurse; ('";
  const std::string body = "Saved to D:\\Backups $env:USERNAME `whoami` " + kLeft + "x";
  const std::string app = "Zavora Radio: Live FM & World";
  std::vector<std::string> command = NotificationCommand(title, body, app);
  ASSERT_EQ(7u, command.size());
  EXPECT_EQ((std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                      "-Command"}),
            std::vector<std::string>(command.begin(), command.begin() + 6));

  // Strings of the script in order: 'text', title, body, app name, 'OK',
  // then the balloon's title and body, and 'OK'.
  std::vector<std::string> strings = QuotedStrings(command[6]);
  // Every string reads back exactly as given, so no quote in the texts closed a string early and
  // nothing of them ran as code.
  EXPECT_EQ((std::vector<std::string>{"text", title, body, app, "OK", title, body, "OK"}), strings);
  // The script opens with a try block for a toast notification and also holds a tray balloon tip
  // shown for 4000 ms and disposed after a 900 ms sleep; OK is written in two places.
  EXPECT_EQ(0u, command[6].find("try { [Windows.UI.Notifications.ToastNotificationManager, "));
  EXPECT_NE(std::string::npos, command[6].find("$n.ShowBalloonTip(4000, '"));
  EXPECT_NE(std::string::npos, command[6].find("Start-Sleep -Milliseconds 900; $n.Dispose(); Write-Output 'OK' }"));
}

TEST(PowerShellScripts, LanAddressCommand) {
  // The whole command line is fixed; no outside text enters it.
  EXPECT_EQ((std::vector<std::string>{
                "powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                "(Get-NetIPAddress -AddressFamily IPv4 -ErrorAction SilentlyContinue | Where-Object { $_.IPAddress "
                "-match '^(192\\.168\\.|10\\.|172\\.)' } | Select-Object -First 1).IPAddress"}),
            LanAddressCommand());
}

TEST(PowerShellScripts, PrinterListScriptIsTheScansPrinterPart) {
  const std::string script = PrinterListScript();
  const std::string printers_part = "$pr = @(Get-CimInstance Win32_Printer -ErrorAction SilentlyContinue | "
                                    "Select-Object Name,PortName,Default,WorkOffline); ";
  // The printer list script is the same printers part that opens the hardware scan script, so both
  // yield the printers from one query.
  EXPECT_EQ(0u, script.find(printers_part));
  EXPECT_EQ(0u, HardwareScanScript().find(printers_part));
  EXPECT_EQ((std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", "x"}),
            NonInteractiveCommand("x"));
  // WithUtf8Output sets the console to UTF-8 without a byte order mark ahead of the script; an
  // empty printer name sends the file to Out-Printer with no printer chosen, the path inside
  // single quotes.
  EXPECT_EQ("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; Get-Content -Raw -Encoding "
            "UTF8 'C:\\Zavora\\updates\\print_1.txt' | Out-Printer",
            WithUtf8Output(PrintFileScript("C:\\Zavora\\updates\\print_1.txt", "")));
}

TEST(PowerShellScripts, PrintersFromConvertToJsonInEachShape) {
  struct Case {
    const char *label;
    std::string output;
    std::string expected;  // name|port|default|offline per printer, ";" between
  };
  const std::string receipt = R"({"Name":"Receipt","PortName":"USB001","Default":true,"WorkOffline":false})";
  const std::string office = R"({"Name":"Bob)" + kRight + R"(s Office","PortName":"IP_10.0.0.5","WorkOffline":true})";
  // ParsePowerShellPrinters takes ConvertTo-Json output as an array, as one bare object, or inside
  // the scan's printers field, and skips a leading byte order mark; missing names and ports become
  // empty, a missing Default false, and flags given as the text True or the number 0 are still
  // read.
  for (const Case &c : std::initializer_list<Case>{
           {"an array", "[" + receipt + "," + office + "]\r\n",
            "Receipt|USB001|1|0;Bob" + kRight + "s Office|IP_10.0.0.5|0|1"},
           {"one printer is an object", receipt, "Receipt|USB001|1|0"},
           {"the scan's object, one printer", R"({"printers":)" + receipt + R"(,"modems":[]})", "Receipt|USB001|1|0"},
           {"the scan's object, an array", R"({"printers":[)" + office + R"(],"modems":[]})",
            "Bob" + kRight + "s Office|IP_10.0.0.5|0|1"},
           {"a byte order mark", "\xEF\xBB\xBF[" + receipt + "]", "Receipt|USB001|1|0"},
           {"no name, no port, flags as text", R"([{"Default":"True","WorkOffline":0}])", "||1|0"},
           {"none: nothing", "", ""},
           {"none: null", "null\r\n", ""},
           {"none: an empty array", "[]", ""},
           {"the scan's object without printers", R"({"printers":null,"modems":[]})", ""},
           {"not objects", R"([1,"Receipt",null])", ""},
           {"not JSON", "Get-CimInstance : Access denied", ""},
       }) {
    std::string got;
    for (const PrinterInfo &printer : ParsePowerShellPrinters(c.output)) {
      if (!got.empty()) got += ";";
      got += printer.name + "|" + printer.port + "|" + (printer.is_default ? "1" : "0") + "|" +
             (printer.offline ? "1" : "0");
      // This parser marks every printer as accepting.
      EXPECT_TRUE(printer.accepting) << c.label;
    }
    // null, empty input, an empty array, a missing printer list, non-object entries and error text
    // all give no printers.
    EXPECT_EQ(c.expected, got) << c.label;
  }
}
