// The Windows form of outside/DesktopPrinters.hpp: the printers through
// PowerShell (Win32_Printer), a job through Get-Content | Out-Printer. Each
// runs powershell.exe with an argument list; the file path and the printer
// name stand only inside single-quoted strings (PowerShellScripts). Without
// powershell.exe (Wine) there are no printers and a job fails with no
// output, as without lpstat and lp on Linux. PrintBytes is the shared one
// (DesktopPrintJob.cpp).
#include "outside/DesktopPrinters.hpp"

#include "common/Text.hpp"
#include "outside/PowerShellScripts.hpp"
#include "outside/Process.hpp"
#include "outside/windows/WideText.hpp"

namespace zavora {

std::vector<PrinterInfo> ListPrinters(std::chrono::milliseconds time_limit) {
  ProcessResult result = RunProcess(NonInteractiveCommand(WithUtf8Output(PrinterListScript())), time_limit, 1 << 20);
  if (!result.started || result.timed_out || result.exit_code != 0) return {};
  return ParsePowerShellPrinters(result.output);
}

PrintOutcome PrintFile(const std::string &printer, const std::filesystem::path &file, bool raw,
                       std::chrono::milliseconds time_limit) {
  // Out-Printer hands the text to the printer's driver; `raw` (the cash
  // drawer's pulse) takes the same path, as there is no raw queue here.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) absolute = file;
  const std::string path = WideToUtf8(absolute.make_preferred().wstring());
  ProcessResult result =
      RunProcess(NonInteractiveCommand(WithUtf8Output(PrintFileScript(path, printer))), time_limit, 1 << 20);
  PrintOutcome outcome;
  outcome.output = Trim(result.output);
  outcome.ok = result.started && !result.timed_out && result.exit_code == 0;
  return outcome;
}

}  // namespace zavora
