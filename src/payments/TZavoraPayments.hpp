#pragma once

#include "common/RouteTable.hpp"
#include "outside/WebRequest.hpp"
#include "suite/ProviderRequest.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"

#include <string>

namespace zavora {

// Payments from the business's own customers to its own merchant accounts:
// Paystack (an M-Pesa prompt on the customer's phone, else a hosted checkout)
// and PayPal (an order the customer approves in a browser), each with a
// verify route the page polls. The keys are read under the manager lock,
// which is released before any call to a provider.
class TZavoraPayments {
 public:
  // `provider_time_limit` bounds each provider request (tests shorten it).
  explicit TZavoraPayments(SuiteCore &core, std::chrono::milliseconds provider_time_limit = kWebRequestTimeLimit)
      : core_(core), time_limit_(provider_time_limit) {}

  void AddRoutes(RouteTable &routes);

 private:
  void PaystackCharge(SuiteRequest &request, SuiteReply &reply);
  void PaystackVerify(SuiteRequest &request, SuiteReply &reply);
  void PaypalCreate(SuiteRequest &request, SuiteReply &reply);
  void PaypalVerify(SuiteRequest &request, SuiteReply &reply);
  json::object Settings();

  // Sends one provider request with the time limit.
  ProviderReply Send(std::string_view method, const std::string &url, std::string body,
                     std::string_view content_type, const std::vector<std::string> &headers);
  struct Token {
    std::string token;
    std::string error;  // set when there is no token
  };
  Token PaypalAccessToken(const std::string &host, const std::string &client_id, const std::string &secret);

  SuiteCore &core_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace zavora
