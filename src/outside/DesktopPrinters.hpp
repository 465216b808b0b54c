#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Printers of the desktop's print system (CUPS), through its command-line
// clients `lpstat` and `lp`; on Windows through PowerShell (Win32_Printer,
// Out-Printer: windows/DesktopPrinters.cpp). Used by the hardware routes:
// the printer list of the hardware scan, the test or text print, and the
// cash drawer, which is opened by a raw print of its pulse code.
namespace zavora {

inline constexpr std::chrono::milliseconds kPrinterTimeLimit{8000};

struct PrinterInfo {
  std::string name;
  std::string port;  // the device address CUPS prints to; empty when unknown
  bool is_default = false;
  bool offline = false;    // the queue is disabled (stopped)
  bool accepting = true;   // false: the queue rejects new jobs
};

// Reads the output of `lpstat -d -p -v -a` in the C locale.
std::vector<PrinterInfo> ParsePrinterList(std::string_view lpstat_output);

// The installed printers; empty when there are none, the print system is
// missing or does not answer within the time limit.
std::vector<PrinterInfo> ListPrinters(std::chrono::milliseconds time_limit = kPrinterTimeLimit);

struct PrintOutcome {
  bool ok = false;     // the job was queued (exit code 0)
  std::string output;  // the tool's messages, blanks around them removed
};

// Queues `file` on `printer` (empty: the system default printer). `raw`
// hands the bytes to the printer unfiltered (control codes such as a cash
// drawer pulse); otherwise the print system converts the text for the
// printer. A missing `lp` tool gives ok false with empty output.
PrintOutcome PrintFile(const std::string &printer, const std::filesystem::path &file, bool raw,
                       std::chrono::milliseconds time_limit = kPrinterTimeLimit);

// Writes `bytes` unchanged to a job file of its own in `folder` (created
// exclusively under a unique name "print_<ms>_<random>.txt", readable by the
// owner only), queues it as PrintFile does, and deletes it once `lp` has
// returned (lp copies the file to the spooler before it ends). Two jobs never
// share a file. A job file that cannot be written gives ok false with a
// message.
PrintOutcome PrintBytes(const std::string &printer, std::string_view bytes, bool raw,
                        const std::filesystem::path &folder,
                        std::chrono::milliseconds time_limit = kPrinterTimeLimit);

}  // namespace zavora
