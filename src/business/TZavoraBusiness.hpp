#pragma once

#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zavora {

// The suite's small business records: the business profile, the customer
// list, support tickets (kept in a log and sent again until the maker's help
// desk takes them), provider requests (sent as tickets) and error reports
// (kept, newest 25, until the maker's service takes them).
//
// A ticket or report counts as delivered only when the service answers 2xx
// with a JSON object whose `ok` is true.
//
// Threads: routes run on API connection threads, the flush of queued tickets
// and reports on the scheduler or an update check thread. Record files change
// under the manager lock; no lock is held across a call to the service: the
// flush takes a snapshot under the lock, sends without it and marks what was
// delivered under it again, so a ticket logged meanwhile stays.
class TZavoraBusiness {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::size_t kMaxQueuedReports = 25;
  // The error-report route is open: what it takes and keeps is bounded.
  // Each text is cut to kMaxReportFieldBytes (the stack to
  // kMaxReportStackBytes), and the queue keeps no more reports than fit
  // kMaxQueuedReportBytes of JSON.
  static constexpr std::size_t kMaxReportFieldBytes = 4 * 1024;
  static constexpr std::size_t kMaxReportStackBytes = 64 * 1024;
  static constexpr std::size_t kMaxQueuedReportBytes = 512 * 1024;

  struct Options {
    std::string vendor_base;  // the built-in address (BuiltInVendorBaseAddress() when empty)
    Clock clock;              // the system clock when empty
  };

  explicit TZavoraBusiness(SuiteCore &core);
  TZavoraBusiness(SuiteCore &core, Options options);
  TZavoraBusiness(const TZavoraBusiness &) = delete;
  TZavoraBusiness &operator=(const TZavoraBusiness &) = delete;

  // "/api/zavora/business-profile" (GET, POST), "/api/zavora/customers"
  // (GET, POST, DELETE), POST "/api/zavora/support-ticket",
  // "/api/zavora/provider-request" and "/api/zavora/error-report".
  void AddRoutes(RouteTable &routes);

  // The background pass's step: sends the tickets not yet delivered, then
  // the queued error reports.
  void FlushQueued();

 private:
  struct Delivery {
    bool delivered = false;
    json::object answer;  // the service's object, when it gave one
  };

  void GetProfile(SuiteRequest &request, SuiteReply &reply);
  void SaveProfile(SuiteRequest &request, SuiteReply &reply);
  void ListCustomers(SuiteRequest &request, SuiteReply &reply);
  void RemoveCustomer(SuiteRequest &request, SuiteReply &reply);
  void SaveCustomer(SuiteRequest &request, SuiteReply &reply);
  void SupportTicket(SuiteRequest &request, SuiteReply &reply);
  void ProviderRequest(SuiteRequest &request, SuiteReply &reply);
  void ErrorReport(SuiteRequest &request, SuiteReply &reply);

  struct TicketRequest {
    std::string name, email, phone, subject, message;
  };
  // The support ticket steps shared by the two ticket routes.
  void SendTicket(const TicketRequest &ticket, SuiteReply &reply);
  Delivery Deliver(std::string_view path, const json::object &document) const;
  void FlushTickets();
  void FlushReports();

  std::chrono::system_clock::time_point Now() const;
  // A customer id of the form "CUST-" + 17 digits that no record in
  // `customers` holds. Caller holds the lock.
  std::string NewCustomerId(const json::array &customers);

  SuiteCore &core_;
  std::string built_in_base_;  // under ZAVORA_API_BASE and the cloudServiceUrl setting
  Clock clock_;
  std::int64_t last_id_ms_ = 0;  // guarded by the manager lock
};

}  // namespace zavora
