/*
 * Reads and drives the CUPS print system through its command-line clients. ListPrinters runs
 * lpstat in the C locale and hands its text to ParsePrinterList, which makes one PrinterInfo per
 * distinct printer name and then adds acceptance, device port and the default flag from the other
 * kinds of line. PrintFile builds the argument list for lp and reports success only when lp
 * started, ended within the time limit and exited with 0.
 */
#include "outside/DesktopPrinters.hpp"

#include "common/Text.hpp"
#include "outside/Process.hpp"

#include <algorithm>

namespace zavora {

namespace {

// The first word after `prefix` on a line of lpstat's output.
std::string WordAfter(std::string_view line, std::string_view prefix) {
  // Callers make sure the line starts with `prefix` (or pass an empty one), so substr never runs
  // past the end. With no blank after the word, find gives npos and the whole rest is taken:
  // "printer lab idle." gives "lab".
  std::string_view rest = line.substr(prefix.size());
  size_t end = rest.find_first_of(" \t");
  return std::string(rest.substr(0, end));
}

}  // namespace

std::vector<PrinterInfo> ParsePrinterList(std::string_view lpstat_output) {
  std::vector<PrinterInfo> printers;
  std::string default_name;
  auto find = [&](const std::string &name) -> PrinterInfo * {
    for (PrinterInfo &printer : printers)
      if (printer.name == name) return &printer;
    return nullptr;
  };
  // Acceptance and device lines only update printers already made from a "printer" line, so a name
  // that lpstat lists under -v or -a but not under -p is dropped.
  for (const std::string &raw_line : Split(lpstat_output, '\n')) {
    std::string line = Trim(raw_line);
    constexpr std::string_view kDefault = "system default destination: ";
    constexpr std::string_view kPrinter = "printer ";
    constexpr std::string_view kDevice = "device for ";
    if (StartsWith(line, kDefault)) {
      default_name = Trim(std::string_view(line).substr(kDefault.size()));
    } else if (StartsWith(line, kPrinter)) {
      PrinterInfo printer;
      printer.name = WordAfter(line, kPrinter);
      // An empty name and a name seen before are skipped, so each name appears once.
      if (printer.name.empty() || find(printer.name)) continue;
      printer.offline = Contains(line, " disabled since");
      printers.push_back(std::move(printer));
    } else if (size_t at = line.find(" accepting requests"); at != std::string::npos && at > 0) {
      // "-a": "NAME accepting requests since ..." / "NAME not accepting ...".
      const bool refusing = EndsWith(std::string_view(line).substr(0, at), " not");
      // The check `at > 0` above leaves a word before " accepting". For "lab not accepting
      // requests since …" the text before `at` is "lab not", which ends in " not", so lab's
      // `accepting` becomes false.
      std::string name = WordAfter(line, "");
      if (PrinterInfo *printer = find(name)) printer->accepting = !refusing;
    } else if (StartsWith(line, kDevice)) {
      std::string_view rest = std::string_view(line).substr(kDevice.size());
      size_t colon = rest.find(": ");
      if (colon == std::string_view::npos) continue;
      if (PrinterInfo *printer = find(std::string(rest.substr(0, colon))))
        printer->port = Trim(rest.substr(colon + 2));
    }
  }
  // Resolved only after every line is read, because the default line can come before the printer
  // lines. With no default line, default_name stays empty, and since every stored name is
  // non-empty, no printer is marked default.
  for (PrinterInfo &printer : printers) printer.is_default = printer.name == default_name;
  return printers;
}

std::vector<PrinterInfo> ListPrinters(std::chrono::milliseconds time_limit) {
  std::optional<std::string> lpstat = FindProgram("lpstat");
  if (!lpstat) return {};
  // The C locale keeps the words this parser looks for.
  ProcessResult result =
      RunProcess({"/usr/bin/env", "LC_ALL=C", *lpstat, "-d", "-p", "-v", "-a"}, time_limit, 1 << 20);
  // A non-zero exit code does not discard the output here; whatever lpstat printed is still
  // parsed.
  if (!result.started || result.timed_out) return {};
  return ParsePrinterList(result.output);
}

PrintOutcome PrintFile(const std::string &printer, const std::filesystem::path &file, bool raw,
                       std::chrono::milliseconds time_limit) {
  std::vector<std::string> argv = {"lp"};
  if (!printer.empty()) {
    argv.push_back("-d");
    argv.push_back(printer);
  }
  if (raw) {
    argv.push_back("-o");
    argv.push_back("raw");
  }
  // An absolute path never starts with "-", so it cannot pass for an option.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error);
  // If the path cannot be made absolute, it is passed as given.
  argv.push_back(error ? file.string() : absolute.string());
  ProcessResult result = RunProcess(argv, time_limit, 1 << 20);
  PrintOutcome outcome;
  outcome.output = Trim(result.output);
  // `output` is kept in every case, so lp's messages reach the caller even when ok is false.
  outcome.ok = result.started && !result.timed_out && result.exit_code == 0;
  return outcome;
}

}  // namespace zavora
