// Payment routes against one fake provider server standing in for Paystack
// and PayPal.
#include "payments/PaymentText.hpp"
#include "payments/TZavoraPayments.hpp"
#include "support/ScopedEnv.hpp"
#include "support/SuiteFixture.hpp"
#include "support/TestHttpServer.hpp"

#include <clocale>
#include <regex>
#include <set>
#include <thread>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

using Reply = TestHttpServer::Reply;

class Payments : public SuiteFixture {
 protected:
  void SetUp() override {
    // The manager comes first because the payments object below is built on its core.
    Manager();
    // The 1500ms is shorter than the 2500ms a hanging fake reply sleeps, so a hanging provider
    // exceeds it.
    payments_ = std::make_unique<TZavoraPayments>(manager_->Core(), 1500ms);
    // Routes are added to the fixture's table, which Post and Call dispatch to.
    payments_->AddRoutes(*routes_);
    // The currency is stored in lower case ("kes") so the tests can see it sent upper-cased as
    // "KES".
    WriteData("zavora_integrations.json",
              ToJson(json::object{{"paystackSecretKey", "sk_test_secret"}, {"paystackCurrency", "kes"},
                                  {"paypalClientId", "client"}, {"paypalClientSecret", "pp-secret"},
                                  {"paypalMode", "Sandbox"}}));
  }
  // Answers a path with a fixed reply.
  void On(const std::string &path, int status, std::string body, bool hang = false) {
    // The reply values are captured by copy, so the handler stays valid after On returns. Later On
    // calls for the same path give that path a new reply.
    server_.Route(path, [=](const TestHttpServer::Request &) {
      if (hang) std::this_thread::sleep_for(2500ms);
      Reply reply;
      reply.status = status;
      reply.body = body;
      return reply;
    });
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    // Each entry is the method and path, in the order the fake server received them.
    for (const auto &request : server_.Requests()) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  // server_ is declared before base_, and members are initialized in declaration order, so
  // server_.Url is ready when base_ points ZAVORA_PROVIDER_BASE at it.
  TestHttpServer server_;
  ScopedEnv base_{"ZAVORA_PROVIDER_BASE", server_.Url("")};
  std::unique_ptr<TZavoraPayments> payments_;
};

TEST_F(Payments, PaystackChargeForms) {
  // Every charge that is not refused must hand back a reference of this shape, and the same
  // reference must be sent to the provider.
  const std::regex reference("MERCH_[0-9]{14}_[0-9]{3}");
  const std::string tricky = "https://checkout.example/pay?a=\\\"}, \\\"ok\\\":false";  // JSON text of a quote and a backslash
  struct Case {
    const char *label;
    json::object body;
    int charge_status;
    const char *charge_answer;
    bool hang;
    int status;
    std::vector<std::string> paths;
  };
  // charge_status and charge_answer are what /charge replies. status is the code the route must
  // return, and paths are the provider requests it must make, in order.
  const std::vector<Case> cases = {
      {"prompt accepted", {{"amount", 12.5}, {"phone", "0712 345 678"}}, 200, "{\"status\":true}", false, 200,
       {"POST /charge"}},
      {"prompt refused: checkout", {{"amount", 12.5}, {"phone", "0712345678"}}, 400, "{\"status\":false}", false, 200,
       {"POST /charge", "POST /transaction/initialize"}},
      {"not JSON: checkout", {{"amount", 12.5}, {"phone", "0712345678"}}, 200, "<html>", false, 200,
       {"POST /charge", "POST /transaction/initialize"}},
      {"no phone: checkout", {{"amount", "12.5"}}, 200, "", false, 200, {"POST /transaction/initialize"}},
      {"hosted only", {{"amount", 12.5}, {"phone", "0712345678"}, {"hostedOnly", true}}, 200, "", false, 200,
       {"POST /transaction/initialize"}},
      {"time-out: no second charge", {{"amount", 12.5}, {"phone", "0712345678"}}, 200, "{\"status\":true}", true, 502,
       {"POST /charge"}},
      {"zero", {{"amount", 0}}, 200, "", false, 422, {}},
      {"negative", {{"amount", -3}}, 200, "", false, 422, {}},
      {"half a cent", {{"amount", 0.004}}, 200, "", false, 422, {}},
      {"text", {{"amount", "12,50"}}, 200, "", false, 422, {}},
      {"missing", {}, 200, "", false, 422, {}},
      {"over the cap", {{"amount", 1000000.01}}, 200, "", false, 422, {}},
      {"far over the cap", {{"amount", 1e300}}, 200, "", false, 422, {}},
  };
  for (const Case &c : cases) {
    TestHttpServer server;
    // A fresh server per case, with the variable pointed at it, keeps each case's request list
    // separate from the others and from the fixture's server.
    ScopedEnv base("ZAVORA_PROVIDER_BASE", server.Url(""));
    // Capturing by reference is enough because the server and its handlers end with this
    // iteration.
    server.Route("/charge", [&](const TestHttpServer::Request &) {
      if (c.hang) std::this_thread::sleep_for(2500ms);
      return Reply{c.charge_status, {}, c.charge_answer, {}, false};
    });
    server.Route("/transaction/initialize", [&](const TestHttpServer::Request &) {
      return Reply{200, {}, "{\"status\":true,\"data\":{\"authorization_url\":\"" + tricky + "\"}}", {}, false};
    });
    SuiteAnswer answer = Post("/api/zavora/customer-paystack/charge", c.body);
    EXPECT_EQ(c.status, answer.status) << c.label << answer.body;
    std::vector<std::string> paths;
    for (const auto &request : server.Requests()) paths.push_back(request.method + " " + request.path);
    EXPECT_EQ(c.paths, paths) << c.label;
    // Every answer, refusals included, must parse as a JSON object.
    std::optional<json::value> parsed = ParseJson(answer.body);
    ASSERT_TRUE(parsed && parsed->is_object()) << c.label;
    const json::object &result = parsed->as_object();
    // Refused amounts stop here; their empty paths have already shown that nothing reached the
    // provider, and requests.front() below needs a request.
    if (c.status == 422) continue;
    EXPECT_TRUE(std::regex_match(JsonString(result, "reference"), reference)) << c.label << answer.body;
    auto requests = server.Requests();
    const auto &first = requests.front();
    EXPECT_EQ("Bearer sk_test_secret", first.Header("Authorization"));
    json::object sent = ParseObjectOrEmpty(first.body);
    // Both the number 12.5 and the string "12.5" are sent as 1250 minor units, whichever endpoint
    // comes first.
    EXPECT_EQ(1250, JsonInt(sent, "amount")) << c.label;
    EXPECT_EQ("KES", JsonString(sent, "currency"));
    EXPECT_EQ("customer@zavoracode.example", JsonString(sent, "email"));
    EXPECT_EQ(JsonString(result, "reference"), JsonString(sent, "reference"));
    // Only an accepted mobile-money prompt takes this branch. "0712 345 678" is sent as
    // "+254712345678" with provider mpesa, and the default customer email is used.
    if (c.paths.size() == 1 && c.paths[0] == "POST /charge" && c.status == 200) {
      EXPECT_EQ("{\"email\":\"customer@zavoracode.example\",\"amount\":1250,\"currency\":\"KES\",\"reference\":\"" +
                    JsonString(sent, "reference") +
                    "\",\"mobile_money\":{\"phone\":\"+254712345678\",\"provider\":\"mpesa\"},\"metadata\":{"
                    "\"description\":\"Zavora Radio: Live FM & World Customer Payment\",\"app_slug\":\"zavora-radio\"}}",
                first.body);
      // The amount in the answer keeps two decimals: 1250 cents is written as 12.50, not 12.5.
      EXPECT_TRUE(Contains(answer.body, "\"amount\":12.50,")) << answer.body;
    } else if (c.status == 200) {
      // A refused or unreadable prompt, a missing phone and hostedOnly all fall back to hosted
      // checkout. The provider's URL must come back as the same decoded text, with its quotes kept
      // inside the string.
      EXPECT_TRUE(JsonBool(result, "fallback_checkout"));
      EXPECT_EQ("https://checkout.example/pay?a=\"}, \"ok\":false", JsonString(result, "authorization_url"));
      EXPECT_TRUE(JsonBool(result, "ok"));
    } else {
      // A timed-out prompt is not followed by a checkout, because the prompt may still be
      // delivered; the answer says so instead.
      EXPECT_FALSE(JsonBool(result, "ok", true));
      EXPECT_TRUE(Contains(JsonString(result, "error"), "may still reach the customer's phone"));
    }
  }
}

TEST_F(Payments, PaystackRefusalsAndMissingKey) {
  // A refused initialize gives 502, and the caller's own email is forwarded instead of the
  // default.
  On("/transaction/initialize", 401, "{\"status\":false}");
  SuiteAnswer answer = Post("/api/zavora/customer-paystack/charge", {{"amount", 5}, {"email", "a@b.co"}});
  EXPECT_EQ(502, answer.status);
  EXPECT_EQ("a@b.co", JsonString(ParseObjectOrEmpty(server_.Requests().back().body), "email"));
  // With the key removed, both charge and verify answer 422 before contacting the provider, so the
  // request count stays at the single refused initialize.
  WriteData("zavora_integrations.json", "{}");
  answer = Post("/api/zavora/customer-paystack/charge", {{"amount", 5}});
  EXPECT_EQ(422, answer.status);
  EXPECT_EQ(422, Call("GET", "/api/zavora/customer-paystack/verify", "", "reference=R1").status);
  EXPECT_EQ(1u, server_.Requests().size());
}

// The provider's status is lower-cased, and paid is true only for "success". The amount is read in
// minor units (125050 gives 1250.50), and quotes in provider values or the reference are escaped
// in the answer. A status text that carries `"paid":true` stays inside the status string, and paid
// stays false. Empty data gives pending with 0.00, while an unreadable body or an error status
// gives pending with no reference or amount.
TEST_F(Payments, PaystackVerifyWritesProviderValuesSafely) {
  struct Case {
    int status;
    const char *answer;
    const char *expected;
  };
  for (const Case &c : std::initializer_list<Case>{
           {200, "{\"data\":{\"status\":\"SUCCESS\",\"amount\":125050,\"gateway_response\":\"Approved\"}}",
            "{\"ok\":true,\"paid\":true,\"status\":\"success\",\"reference\":\"R\\\"1\",\"amount\":1250.50,"
            "\"gateway_response\":\"Approved\"}"},
           {200, "{\"data\":{\"status\":\"abandoned\\\",\\\"paid\\\":true\",\"amount\":5,\"gateway_response\":\"a\\\"b\\\\c\"}}",
            "{\"ok\":true,\"paid\":false,\"status\":\"abandoned\\\",\\\"paid\\\":true\",\"reference\":\"R\\\"1\","
            "\"amount\":0.05,\"gateway_response\":\"a\\\"b\\\\c\"}"},
           {200, "{\"data\":{}}",
            "{\"ok\":true,\"paid\":false,\"status\":\"pending\",\"reference\":\"R\\\"1\",\"amount\":0.00,"
            "\"gateway_response\":\"\"}"},
           {200, "not json", "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}"},
           {500, "{\"data\":5}", "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}"},
       }) {
    // The reference, with its quote, is used as given in the provider path.
    On("/transaction/verify/R\"1", c.status, c.answer);
    SuiteAnswer answer = Call("GET", "/api/zavora/customer-paystack/verify", "", "reference=R\"1");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(c.expected, answer.body);
  }
  EXPECT_EQ("{\"ok\":false,\"paid\":false,\"error\":\"Missing reference.\"}",
            Call("GET", "/api/zavora/customer-paystack/verify", "", "reference=").body);
}

TEST_F(Payments, PaypalCreateAndVerify) {
  On("/v1/oauth2/token", 200, "{\"access_token\":\"A21\"}");
  On("/v2/checkout/orders", 201,
     "{\"id\":\"5O1\\\"x\",\"links\":[{\"rel\":\"self\",\"href\":\"https://x\"},{\"rel\":\"approve\","
     "\"href\":\"https://www.paypal.example/checkoutnow?token=5O1\"}]}");
  // The approve link is picked by its rel among the links, and the order id and description quotes
  // are escaped in the answer and in the request.
  SuiteAnswer answer = Post("/api/zavora/customer-paypal/create", {{"amountUsd", 12.5}, {"description", "Bill \"7\""}});
  ASSERT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ("{\"ok\":true,\"orderId\":\"5O1\\\"x\",\"approve_url\":\"https://www.paypal.example/checkoutnow?token=5O1\","
            "\"amountUsd\":12.50,\"message\":\"PayPal checkout opened ($12.50 USD). Watching live for confirmation...\"}",
            answer.body);
  auto requests = server_.Requests();
  ASSERT_EQ(2u, requests.size());
  // The token request uses Basic authorization with a client-credentials form body; the order
  // request then uses the returned access token as a Bearer token.
  EXPECT_EQ("Basic Y2xpZW50OnBwLXNlY3JldA==", requests[0].Header("Authorization"));
  EXPECT_EQ("grant_type=client_credentials", requests[0].body);
  EXPECT_EQ("Bearer A21", requests[1].Header("Authorization"));
  EXPECT_EQ("{\"intent\":\"CAPTURE\",\"purchase_units\":[{\"description\":\"Bill \\\"7\\\"\",\"amount\":{"
            "\"currency_code\":\"USD\",\"value\":\"12.50\"}}],\"application_context\":{\"shipping_preference\":"
            "\"NO_SHIPPING\",\"user_action\":\"PAY_NOW\"}}",
            requests[1].body);

  // An order with no approve link is a provider failure (502), and an amount of zero is refused
  // (422) before any request is made.
  On("/v2/checkout/orders", 201, "{\"id\":\"5O1\",\"links\":[]}");
  EXPECT_EQ(502, Post("/api/zavora/customer-paypal/create", {{"amountUsd", 3}}).status);
  EXPECT_EQ(422, Post("/api/zavora/customer-paypal/create", {{"amountUsd", 0}}).status);
  // A 401 from the token endpoint is reported as rejected merchant credentials, and a token reply
  // that is not JSON as an invalid token response.
  On("/v1/oauth2/token", 401, "{\"error\":\"invalid_client\"}");
  answer = Post("/api/zavora/customer-paypal/create", {{"amountUsd", 3}});
  EXPECT_EQ("{\"ok\":false,\"error\":\"PayPal rejected Merchant Client ID / Secret.\"}", answer.body);
  On("/v1/oauth2/token", 200, "<html>");
  EXPECT_EQ("Invalid PayPal token response.", JsonString(Post("/api/zavora/customer-paypal/create", {{"amountUsd", 3}}).Json(), "error"));

  On("/v1/oauth2/token", 200, "{\"access_token\":\"A21\"}");
  // An APPROVED order is captured, with an empty JSON body, and the capture's COMPLETED status,
  // lower-cased, marks it paid.
  On("/v2/checkout/orders/5O1", 200, "{\"status\":\"APPROVED\"}");
  On("/v2/checkout/orders/5O1/capture", 201, "{\"status\":\"COMPLETED\"}");
  answer = Call("GET", "/api/zavora/customer-paypal/verify", "", "orderId=5O1");
  EXPECT_EQ("{\"ok\":true,\"paid\":true,\"status\":\"completed\",\"reference\":\"5O1\"}", answer.body);
  EXPECT_EQ("{}", server_.Requests().back().body);
  // Any other status is passed through lower-cased and escaped, and is not paid.
  On("/v2/checkout/orders/5O1", 200, "{\"status\":\"VOIDED\\\"}\"}");
  answer = Call("GET", "/api/zavora/customer-paypal/verify", "", "orderId=5O1");
  EXPECT_EQ("{\"ok\":true,\"paid\":false,\"status\":\"voided\\\"}\",\"reference\":\"5O1\"}", answer.body);
  EXPECT_EQ("{\"ok\":false,\"paid\":false,\"error\":\"Missing orderId.\"}",
            Call("GET", "/api/zavora/customer-paypal/verify").body);
  // Missing PayPal credentials still answer 200 and name the problem in error.
  WriteData("zavora_integrations.json", "{}");
  answer = Call("GET", "/api/zavora/customer-paypal/verify", "", "orderId=5O1");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("Merchant PayPal credentials not configured.", JsonString(answer.Json(), "error"));
}

TEST_F(Payments, RedirectsAreNotFollowedWithTheKey) {
  // The redirect points at the fake server itself, so a followed redirect would show up as a
  // second request carrying the secret key.
  server_.Route("/transaction/initialize", [&](const TestHttpServer::Request &) {
    return Reply{302, {{"Location", server_.Url("/collector")}}, "", {}, false};
  });
  EXPECT_EQ(502, Post("/api/zavora/customer-paystack/charge", {{"amount", 5}}).status);
  EXPECT_EQ((std::vector<std::string>{"POST /transaction/initialize"}), Paths());
}

TEST(PaymentText, AmountsReferencesAndLocale) {
  for (auto [in, cents] : std::initializer_list<std::pair<double, std::int64_t>>{
           {12.5, 1250}, {0.015, 2}, {19.999, 2000}, {1000000, 100000000}, {-2.5, -250}})
  {
    // Rounding is to the nearest cent (0.015 gives 2, 19.999 gives 2000). Negative amounts and the
    // cap value still convert here, so refusing them is left to the routes.
    json::value amount(in);
    EXPECT_EQ(cents, AmountCents(&amount).value_or(-1)) << in;
  }
  EXPECT_EQ("12.50", FormatCents(1250));
  EXPECT_EQ("0.05", FormatCents(5));
  EXPECT_EQ("-0.05", FormatCents(-5));
  // No value and non-numeric text both give an empty optional.
  EXPECT_FALSE(AmountCents(nullptr));
  json::value text("12.5x");
  EXPECT_FALSE(AmountCents(&text));

  // A comma locale changes nothing in what is written.
  const char *old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  // The check runs only where one of these comma locales is installed; otherwise it is skipped.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    EXPECT_EQ("{\"amount\":12.50}", JsonAnswer().Cents("amount", 1250).Json());
    json::value decimal("7.25");
    EXPECT_EQ(725, AmountCents(&decimal).value_or(0));
  }
  // The previous numeric locale is restored, falling back to "C" when none was reported.
  std::setlocale(LC_NUMERIC, saved.c_str());

  std::set<std::string> seen;
  // 1500 references made in a row must all differ.
  for (int i = 0; i < 1500; ++i) EXPECT_TRUE(seen.insert(NewPaymentReference()).second);
}

}  // namespace
