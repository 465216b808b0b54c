#pragma once

#include "cloud/CloudContext.hpp"

#include <deque>
#include <map>
#include <mutex>

// The support desk: support tickets and error reports from engines, each
// stored with a reference ("ticket_ref") the engine shows its user. Fields
// are cut to their caps; a machine may send a bounded number per hour.
namespace zavora::cloud {

class DeskRoutes {
 public:
  explicit DeskRoutes(CloudContext &context) : context_(context) {}

  // POST /api/suite/support-ticket and /api/suite/error-report.
  void Ticket(const HttpRequest &request, HttpResponse &response);
  void ErrorReport(const HttpRequest &request, HttpResponse &response);

 private:
  void Store(std::string_view kind, const HttpRequest &request, HttpResponse &response);
  // Seconds until `machine` may send again; 0 counts this one.
  std::int64_t TakeSlot(const std::string &machine);

  CloudContext &context_;
};

// "ZC-" and 10 upper-case hex digits.
std::string NewTicketRef();

}  // namespace zavora::cloud
