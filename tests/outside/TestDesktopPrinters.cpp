/*
 * Checks the reading of lpstat-style printer listings and the lp command line that PrintFile
 * builds, with FakeTools standing in for both tools on PATH.
 */
#include "outside/DesktopPrinters.hpp"
#include "outside/FakeTools.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::test;

TEST(DesktopPrinters, ReadsNamesPortsDefaultAndOfflineState) {
  const char *output =
      "system default destination: Receipt\n"
      "printer Office is idle.  enabled since Mon 01 Jan 2024 10:00:00 AM EAT\n"
      "printer Receipt now printing Receipt-12.  enabled since Mon 01 Jan 2024\n"
      "printer Old_Laser disabled since Mon 01 Jan 2024 -\n"
      "\tPaused\n"
      "device for Office: ipp://192.168.1.5/ipp/print\n"
      "device for Receipt: usb://EPSON/TM-T20II?serial=123\n";
  // Printers come in the order of their printer lines; ports are joined from the later device
  // lines by name, so Old_Laser, with no device line, keeps an empty port, and its disabled state
  // marks it offline.
  std::vector<PrinterInfo> printers = ParsePrinterList(output);
  ASSERT_EQ(3u, printers.size());
  EXPECT_EQ("Office", printers[0].name);
  EXPECT_EQ("ipp://192.168.1.5/ipp/print", printers[0].port);
  EXPECT_FALSE(printers[0].is_default);
  EXPECT_FALSE(printers[0].offline);
  EXPECT_EQ("Receipt", printers[1].name);
  EXPECT_TRUE(printers[1].is_default);
  EXPECT_EQ("usb://EPSON/TM-T20II?serial=123", printers[1].port);
  EXPECT_EQ("Old_Laser", printers[2].name);
  EXPECT_TRUE(printers[2].offline);
  EXPECT_EQ("", printers[2].port);
}

TEST(DesktopPrinters, NoPrintersOrNoPrintSystem) {
  // Listings with no printer lines, or no output at all, give no printers.
  EXPECT_TRUE(ParsePrinterList("no system default destination\nlpstat: No destinations added.\n").empty());
  EXPECT_TRUE(ParsePrinterList("").empty());
}

TEST(DesktopPrinters, PrintJobNamesPrinterRawModeAndAbsoluteFile) {
  FakeTools tools;
  EXPECT_FALSE(PrintFile("", "/tmp/x.txt", false).ok);  // no print system
  tools.Add("lp", 0, "request id is Receipt-7 (1 file(s))");
  // The odd printer name stays one argument after -d, raw adds -o raw, and the relative path is
  // made absolute against the current directory.
  PrintOutcome outcome = PrintFile("-Receipt 'A'", "relative/print_1.txt", true);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("request id is Receipt-7 (1 file(s))", outcome.output);
  EXPECT_EQ("-d\n-Receipt 'A'\n-o\nraw\n" + (std::filesystem::current_path() / "relative/print_1.txt").string() + "\n",
            tools.Arguments("lp"));
  tools.Add("lp", 1, "lp: The printer or class does not exist.");
  // No printer name means no -d, and the tool's output is kept even when it fails.
  outcome = PrintFile("", "/tmp/print_2.txt", false);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ("lp: The printer or class does not exist.", outcome.output);
  EXPECT_EQ("/tmp/print_2.txt\n", tools.Arguments("lp"));
  EXPECT_TRUE(ListPrinters().empty());  // no lpstat
}
