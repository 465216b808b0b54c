#pragma once

#include "common/RouteTable.hpp"
#include "hardware/GsmModem.hpp"
#include "outside/WebRequest.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"

namespace zavora {

// Text messages to customers and staff: SMS through MSpace or a GSM modem
// ("/api/zavora/sms/send", both logged in the SMS log), and SMS, e-mail or
// WhatsApp through the provider chosen in the integration settings
// ("/api/zavora/messaging/send"). Sends run on the request's thread; the
// manager lock is held only to read the settings and to append to the log.
class TZavoraMessaging {
 public:
  // `provider_time_limit` bounds each provider request (tests shorten it).
  explicit TZavoraMessaging(SuiteCore &core, ModemTimings timings = {},
                            std::chrono::milliseconds provider_time_limit = kWebRequestTimeLimit)
      : core_(core), timings_(timings), provider_time_limit_(provider_time_limit) {}

  void AddRoutes(RouteTable &routes);

 private:
  void SmsRoute(SuiteRequest &request, SuiteReply &reply);
  void MessagingRoute(SuiteRequest &request, SuiteReply &reply);
  // Key, user name, sender id, method and endpoint come from `settings` only.
  void SendMspace(const json::object &settings, const std::string &recipients, const std::string &message,
                  SuiteReply &reply);
  void SendModem(const json::object &body, const json::object &settings, const std::string &recipients,
                 const std::string &message, SuiteReply &reply);

  SuiteCore &core_;
  ModemTimings timings_;
  std::chrono::milliseconds provider_time_limit_;
};

}  // namespace zavora
