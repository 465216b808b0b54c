/*
 * Serves the counter-hardware routes. The scan lists printers and probes each allowed serial port
 * for a modem. Print and cash-drawer jobs both go through PrintJob. PrintJob picks a queue from
 * the request or the saved default printer and refuses one that is missing, offline or not
 * accepting. It then sends either text built into CR LF lines or the raw drawer bytes. The suite
 * core supplies the settings, the names and the lock under which the scan result is cached.
 */
#include "hardware/TZavoraHardware.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "hardware/HardwareText.hpp"
#include "outside/DesktopPrinters.hpp"
#include "suite/SuiteConstants.hpp"

#include <thread>
#include <vector>

namespace zavora {

namespace {

constexpr std::string_view kScanPath = "/api/zavora/hardware/scan";
constexpr std::string_view kNoQueue = "No active printer queue";
constexpr std::string_view kSystemDefault = "System Default Printer";

std::string SpoolerError(std::string_view detail) {
  return "Printer spooler could not dispatch job (" + std::string(detail) +
         "). Check that a printer is connected and online.";
}

json::object PrinterObject(const PrinterInfo &printer) {
  json::object object;
  object["name"] = printer.name.empty() ? std::string("Windows Printer") : ToValidUtf8(printer.name);
  // Credentials are stripped from the device address before it leaves in an answer.
  object["port"] = printer.port.empty() ? std::string("USB/Spooler") : ToValidUtf8(WithoutCredentials(printer.port));
  object["isDefault"] = printer.is_default;
  // A queue counts as Ready only when it is online and accepting jobs; PrintJob uses the same test
  // to refuse a job.
  object["status"] = printer.offline || !printer.accepting ? "Offline" : "Ready";
  return object;
}

json::object ModemObject(const std::string &port, const ModemProbe &probe) {
  json::object object;
  // Without a model answer, for instance when the port was busy, the name is built from the port
  // path.
  object["model"] = probe.model.empty() ? "Serial / USB GSM Modem (" + port + ")" : probe.model;
  object["port"] = ToValidUtf8(port);
  object["imei"] = probe.imei;
  object["status"] = probe.busy ? "In use" : "Ready";
  return object;
}

}  // namespace

void TZavoraHardware::AddRoutes(RouteTable &routes) {
  // The scan answers both GET and POST and needs no particular permission; printing and the drawer
  // need create-or-edit.
  for (const char *method : {"GET", "POST"})
    AddSuiteRoute(routes, method, std::string(kScanPath), Permission::kAny,
                  [this](SuiteRequest &q, SuiteReply &r) { ScanRoute(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/hardware/print", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { PrintRoute(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/hardware/cash-drawer", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { CashDrawerRoute(q, r); });
}

json::object TZavoraHardware::Scan() {
  // Printers and each port at once: a silent port costs its probe time once,
  // not once per port. The threads are joined before this returns.
  std::vector<std::string> ports = AllowedSerialPorts();
  std::vector<ModemProbe> probes(ports.size());
  std::vector<std::thread> threads;
  threads.reserve(ports.size());
  for (size_t i = 0; i < ports.size(); ++i)
    threads.emplace_back([&, i] { probes[i] = ProbeModem(ports[i], timings_); });
  // Printers are listed on this thread while the probes run.
  std::vector<PrinterInfo> printers = ListPrinters();
  for (std::thread &thread : threads) thread.join();

  json::array printer_list;
  for (const PrinterInfo &printer : printers) printer_list.push_back(PrinterObject(printer));
  json::array modem_list;
  for (size_t i = 0; i < ports.size(); ++i)
    // A port is a modem once it answered; one that opens and stays silent
    // (a serial port with nothing attached) is not listed.
    if (probes[i].busy || probes[i].answered) modem_list.push_back(ModemObject(ports[i], probes[i]));

  json::object answer;
  answer["ok"] = true;
  answer["scannedAt"] = LocalTimestampNow();
  answer["printers"] = std::move(printer_list);
  answer["modems"] = std::move(modem_list);
  // The core lock is taken only after all probing is done, so slow ports never hold it.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  core_.State().hardware_scan_cache = ToJson(answer);
  return answer;
}

void TZavoraHardware::ScanRoute(SuiteRequest &, SuiteReply &reply) { reply.Json(200, ToJson(Scan())); }

void TZavoraHardware::PrintRoute(SuiteRequest &request, SuiteReply &reply) {
  PrintJob(request.Body(), nullptr, reply);
}

void TZavoraHardware::CashDrawerRoute(SuiteRequest &request, SuiteReply &reply) {
  json::object body;
  // Only printerName is copied, so a title or content sent with a drawer request is ignored and
  // the pulse goes out unchanged.
  if (const json::value *printer = JsonMember(request.Body(), "printerName")) body["printerName"] = *printer;
  const std::string pulse(kDrawerPulse);
  PrintJob(body, &pulse, reply);
}

void TZavoraHardware::PrintJob(const json::object &body, const std::string *raw_bytes, SuiteReply &reply) {
  std::string printer;
  {
    // The lock covers only the reading of settings; listing queues and printing below run without
    // it.
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    json::object settings = core_.LoadIntegrations();
    const json::value *named = JsonMember(body, "printerName");
    // A printerName that is not a string falls back to the saved default printer; an empty result
    // means the system default queue.
    printer = CleanPrintText(named && named->is_string() ? std::string_view(named->get_string())
                                                         : std::string_view(JsonString(settings, "defaultPrinter")));
  }

  // CUPS queues a job for a stopped or rejecting printer and `lp` ends with
  // success, so the queue's state is looked at first.
  std::vector<PrinterInfo> printers = ListPrinters();
  const PrinterInfo *target = nullptr;
  for (const PrinterInfo &candidate : printers)
    if (printer.empty() ? candidate.is_default : candidate.name == printer) target = &candidate;
  if (!target) {
    std::string detail = printer.empty() ? std::string(kNoQueue) : "Printer '" + printer + "' is not installed";
    return reply.Error(422, SpoolerError(detail));
  }
  if (target->offline || !target->accepting)
    return reply.Error(422, SpoolerError("Printer '" + target->name + "' is paused or not accepting jobs"));

  std::string bytes;
  if (raw_bytes) {
    bytes = *raw_bytes;
  } else {
    std::string title = CleanPrintText(JsonString(body, "title"));
    if (title.empty()) title = core_.AppName() + " \xE2\x80\x94 Hardware Printer Test";
    std::string content = CleanPrintText(JsonString(body, "content"));
    if (content.empty()) content = TestPage(core_.AppName(), title, core_.MachineId(), LocalTimestampNow(), printer);
    // Line ends are made CR LF, and one more CR LF ends the job.
    bytes = WithCrLf(content) + "\r\n";
  }
  PrintOutcome outcome = PrintBytes(printer, bytes, raw_bytes != nullptr, core_.UpdatesDir());
  if (!outcome.ok) {
    // Tool output is stripped of credentials and made valid UTF-8 before it reaches the error
    // text.
    std::string detail = ToValidUtf8(WithoutCredentials(outcome.output));
    return reply.Error(422, SpoolerError(detail.empty() ? std::string(kNoQueue) : detail));
  }
  json::object answer;
  answer["ok"] = true;
  answer["message"] = "Sent print job cleanly to " + (printer.empty() ? std::string(kSystemDefault) : printer) + ".";
  reply.Json(200, ToJson(answer));
}

}  // namespace zavora
