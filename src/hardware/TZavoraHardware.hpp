#pragma once

#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "hardware/GsmModem.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"

#include <chrono>
#include <string>

namespace zavora {

// Counter hardware: the scan for printers (CUPS) and GSM modems (serial
// ports), printing a text or the test page, and the cash drawer pulse
// through the receipt printer. Runs on the request's thread; the manager
// lock is held only to read the settings and to store the scan result.
class TZavoraHardware {
 public:
  explicit TZavoraHardware(SuiteCore &core, ModemTimings timings = {}) : core_(core), timings_(timings) {}

  void AddRoutes(RouteTable &routes);

  // The scan answer as a JSON object ({ok, scannedAt, printers, modems});
  // also stored as the suite's hardware scan cache. Ports are probed side by
  // side, so a scan takes about one port's probe however many are listed.
  json::object Scan();

  // The ESC/POS drawer pulse: ESC "p", pin 0, 25 and 250 units of 2 ms, NUL.
  static constexpr std::string_view kDrawerPulse{"\x1B\x70\x00\x19\xFA\x00", 6};

 private:
  void ScanRoute(SuiteRequest &request, SuiteReply &reply);
  void PrintRoute(SuiteRequest &request, SuiteReply &reply);
  void CashDrawerRoute(SuiteRequest &request, SuiteReply &reply);
  // The print job: `raw_bytes` set sends them unchanged (the drawer).
  void PrintJob(const json::object &body, const std::string *raw_bytes, SuiteReply &reply);

  SuiteCore &core_;
  ModemTimings timings_;
};

}  // namespace zavora
