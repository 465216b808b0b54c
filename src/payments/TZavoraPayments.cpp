/*
 * Serves four merchant payment routes: a Paystack charge and its verify, and a PayPal order and
 * its verify. Each handler reads the merchant keys through Settings(), calls the provider through
 * Send with the configured time limit, and answers with JsonAnswer text or reply.Error. A Paystack
 * charge first tries an M-Pesa prompt when a phone is given, then falls back to a hosted checkout
 * under the same reference. Both PayPal handlers first fetch an OAuth2 token, and the verify route
 * captures an approved order when the caller may create records.
 */
#include "payments/TZavoraPayments.hpp"

#include "outside/Base64.hpp"
#include "common/Text.hpp"
#include "outside/DesktopBrowser.hpp"
#include "payments/PaymentText.hpp"
#include "suite/ProviderRequest.hpp"
#include "suite/SuiteHelpers.hpp"

#include <cmath>

namespace zavora {

namespace {

constexpr std::string_view kPaystackHost = "https://api.paystack.co";
constexpr std::string_view kPaypalLiveHost = "https://api-m.paypal.com";
constexpr std::string_view kPaypalSandboxHost = "https://api-m.sandbox.paypal.com";
// Paystack needs an e-mail address for every charge; this stands in when the
// customer gave none.
constexpr std::string_view kPlaceholderEmail = "customer@zavoracode.example";
constexpr std::string_view kJson = "application/json";

// The answer a verify route gives, with status 200, when the provider cannot be asked or sends no
// usable data, so the polling page keeps waiting instead of failing.
constexpr std::string_view kPending = "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}";

std::string Text(const json::object &object, std::string_view name) { return Trim(JsonString(object, name)); }

// Gives nullopt on a failed transport, a body that does not parse, or a body that is not an
// object; otherwise moves the object out of the parsed value.
std::optional<json::object> ObjectAnswer(const ProviderReply &reply) {
  if (!reply.success) return std::nullopt;
  std::optional<json::value> parsed = ParseJson(reply.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

// With the cap of 100,000,000 cents the message reads "Enter an amount of at most 1000000.00.".
std::string ExceedsCap() { return "Enter an amount of at most " + FormatCents(kMaxAmountCents) + "."; }

// A provider's text as the answer carries it: valid UTF-8, whatever it holds
// (the JSON writer escapes quotes and backslashes).
std::string ProviderText(const json::object &object, std::string_view name) {
  return ToValidUtf8(JsonString(object, name));
}

std::string PaypalHost(std::string_view mode) {
  // Only "sandbox", in any letter case, picks the sandbox host; any other mode, including an empty
  // one, picks the live host.
  return std::string(LowerAscii(mode) == "sandbox" ? kPaypalSandboxHost : kPaypalLiveHost);
}

std::string Bearer(std::string_view token) { return "Authorization: Bearer " + std::string(token); }

}  // namespace

// Starting a payment needs kCreateOrEdit. The verify routes take any caller because the page polls
// them; PaypalVerify checks the permission itself before it captures.
void TZavoraPayments::AddRoutes(RouteTable &routes) {
  AddSuiteRoute(routes, "POST", "/api/zavora/customer-paystack/charge", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { PaystackCharge(q, r); });
  AddSuiteRoute(routes, "GET", "/api/zavora/customer-paystack/verify", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { PaystackVerify(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/customer-paypal/create", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { PaypalCreate(q, r); });
  AddSuiteRoute(routes, "GET", "/api/zavora/customer-paypal/verify", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { PaypalVerify(q, r); });
}

ProviderReply TZavoraPayments::Send(std::string_view method, const std::string &url, std::string body,
                                   std::string_view content_type, const std::vector<std::string> &headers) {
  // A reply whose address ProviderAddress refused comes back with refused_address set, and the
  // handlers answer those with 422 and kUnsafeProviderAddress.
  return SendProviderRequest(method, ProviderAddress(url), std::move(body), content_type, kJson, headers, time_limit_);
}

TZavoraPayments::Token TZavoraPayments::PaypalAccessToken(const std::string &host, const std::string &client_id,
                                                          const std::string &secret) {
  std::string basic = Base64Encode(client_id + ":" + secret);
  // Removes any line breaks from the encoded text, so the Authorization header stays on one line
  // whatever the encoder inserts.
  basic = ReplaceAll(ReplaceAll(std::move(basic), "\r", ""), "\n", "");
  ProviderReply reply = Send("POST", host + "/v1/oauth2/token", "grant_type=client_credentials",
                             "application/x-www-form-urlencoded", {"Authorization: Basic " + basic});
  Token result;
  if (reply.refused_address) result.error = std::string(kUnsafeProviderAddress);
  else if (!reply.success) result.error = "Could not connect to PayPal OAuth2 server.";
  // A refused address and a failed connection get distinct messages and return before any parsing.
  if (!result.error.empty()) return result;
  std::optional<json::value> parsed = ParseJson(reply.body);
  if (!parsed || !parsed->is_object()) {
    result.error = "Invalid PayPal token response.";
    return result;
  }
  result.token = Text(parsed->get_object(), "access_token");
  // An object answer without an access_token, such as an error answer, is taken as rejected
  // credentials.
  if (result.token.empty()) result.error = "PayPal rejected Merchant Client ID / Secret.";
  return result;
}

json::object TZavoraPayments::Settings() {
  // Returns the integrations object by value, so callers keep using it after the guard releases
  // the lock.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  return core_.LoadIntegrations();
}

void TZavoraPayments::PaystackCharge(SuiteRequest &request, SuiteReply &reply) {
  const json::object settings = Settings();
  const std::string key = Text(settings, "paystackSecretKey");
  std::string currency = UpperAscii(Text(settings, "paystackCurrency"));
  // The currency is upper-cased and defaults to KES when the setting is empty.
  if (currency.empty()) currency = "KES";
  if (key.empty())
    return reply.Error(422, "Configure your merchant Paystack secret key (sk_live_... or sk_test_...) in the "
                            "Paystack & Bulk SMS settings first.");

  const json::object &body = request.Body();
  const std::optional<std::int64_t> cents = AmountCents(JsonMember(body, "amount"));
  const std::string phone = NormalisePhone(JsonString(body, "phone"));
  std::string email = Text(body, "email");
  if (!Contains(email, "@")) email = std::string(kPlaceholderEmail);
  std::string description = Text(body, "description");
  if (description.empty()) description = core_.AppName() + " Customer Payment";
  // A JSON number that AmountCents refuses can only be non-finite or above the cap, so it gets the
  // cap message: amount 2e9 is refused this way. A text that fails to parse, such as "abc", falls
  // to the next check instead.
  if (JsonMember(body, "amount") && JsonMember(body, "amount")->is_number() && !cents) return reply.Error(422, ExceedsCap());
  if (!cents || *cents < 1) return reply.Error(422, "Enter a payment amount greater than zero.");
  // This check runs on the rounded cents, after the zero check.
  if (*cents > kMaxAmountCents) return reply.Error(422, ExceedsCap());
  // One reference is drawn before either attempt, so the prompt and the fallback checkout carry
  // the same reference for the page to verify.
  const std::string reference = NewPaymentReference();
  const std::vector<std::string> auth = {Bearer(key)};

  // The prompt is tried only when hostedOnly is not true and the phone normalises to a non-empty
  // text; otherwise the handler goes straight to the checkout.
  if (!JsonBool(body, "hostedOnly") && !phone.empty()) {
    // The amount goes as the integer cents value, not as decimal text.
    json::object charge{{"email", email},
                        {"amount", *cents},
                        {"currency", currency},
                        {"reference", reference},
                        {"mobile_money", json::object{{"phone", phone}, {"provider", "mpesa"}}},
                        {"metadata", json::object{{"description", description}, {"app_slug", core_.AppSlug()}}}};
    ProviderReply answer = Send("POST", std::string(kPaystackHost) + "/charge", ToJson(charge), kJson, auth);
    if (answer.refused_address) return reply.Error(422, kUnsafeProviderAddress);
    if (!answer.success) {
      // The request may have reached Paystack and the prompt the phone: a
      // second charge through the checkout could take the money twice.
      return reply.Json(502, JsonAnswer()
                                 .Bool("ok", false)
                                 .Text("reference", reference)
                                 .Text("error", "Paystack did not answer the M-Pesa prompt request in time. The "
                                                "prompt may still reach the customer's phone: check the payment "
                                                "with its reference before charging again.")
                                 .Json());
    }
    std::optional<json::object> result = ObjectAnswer(answer);
    // Only an object answer with a true status counts as a sent prompt. Status false, or a body
    // that does not parse, falls through to the hosted checkout under the same reference.
    if (result && JsonBool(*result, "status")) {
      return reply.Json(200, JsonAnswer()
                                 .Bool("ok", true)
                                 .Text("reference", reference)
                                 .Text("phone", phone)
                                 .Cents("amount", *cents)
                                 .Text("message", "M-Pesa STK prompt sent to customer (" + phone +
                                                      "). Watching for confirmation...")
                                 .Json());
    }
  }

  json::object initialize{{"email", email}, {"amount", *cents}, {"currency", currency}, {"reference", reference}};
  ProviderReply answer =
      Send("POST", std::string(kPaystackHost) + "/transaction/initialize", ToJson(initialize), kJson, auth);
  if (answer.refused_address) return reply.Error(422, kUnsafeProviderAddress);
  std::optional<json::object> result = ObjectAnswer(answer);
  // Each lookup is null when the step before it failed, so a missing data object or link leads to
  // the error below without being dereferenced.
  const json::object *data = result ? JsonObject(*result, "data") : nullptr;
  const json::value *link = data ? JsonMember(*data, "authorization_url") : nullptr;
  if (result && JsonBool(*result, "status") && link && link->is_string()) {
    return reply.Json(200, JsonAnswer()
                               .Bool("ok", true)
                               .Bool("fallback_checkout", true)
                               .Text("reference", reference)
                               .Text("authorization_url", ToValidUtf8(link->get_string()))
                               .Text("message",
                                     "Paystack checkout link ready. Watching live for customer payment confirmation...")
                               .Json());
  }
  // Every other outcome ends here, including a failed connection to the initialize call.
  reply.Error(502, "Paystack rejected customer charge initiation. Check your Merchant Paystack Secret Key and "
                   "currency.");
}

void TZavoraPayments::PaystackVerify(SuiteRequest &request, SuiteReply &reply) {
  // The reference is trimmed and made valid UTF-8 before it goes into the provider address and the
  // answer.
  const std::string reference = ToValidUtf8(Trim(request.Query("reference")));
  if (reference.empty()) return reply.Error(422, "Missing reference.", {{"paid", false}});
  const std::string key = Text(Settings(), "paystackSecretKey");
  if (key.empty()) return reply.Error(422, "Merchant Paystack Secret Key not configured.", {{"paid", false}});

  // The reference is encoded as a single path component, so a slash in it cannot change the path.
  ProviderReply answer = Send("GET", std::string(kPaystackHost) + "/transaction/verify/" + EncodeUrlComponent(reference),
                              "", "", {Bearer(key)});
  std::optional<json::object> result = ObjectAnswer(answer);
  const json::object *data = result ? JsonObject(*result, "data") : nullptr;
  // No data object means a failed transport, a non-object body or a missing "data" member; the
  // page is told pending.
  if (!data) return reply.Json(200, std::string(kPending));
  std::string status = LowerAscii(ProviderText(*data, "status"));
  if (status.empty()) status = "pending";
  std::int64_t cents = 0;
  if (const json::value *amount = JsonMember(*data, "amount"); amount && amount->is_number()) {
    double value = amount->to_number<double>();
    // Paystack's amount is already in cents and is only rounded: 1250 is answered as "12.50". A
    // value that is not a number, not finite or beyond 1e15 leaves 0.
    if (std::isfinite(value) && std::fabs(value) <= 1e15) cents = std::int64_t(std::llround(value));
  }
  reply.Json(200, JsonAnswer()
                      .Bool("ok", true)
                      .Bool("paid", status == "success")
                      .Text("status", status)
                      .Text("reference", reference)
                      .Cents("amount", cents)
                      .Text("gateway_response", ProviderText(*data, "gateway_response"))
                      .Json());
}

void TZavoraPayments::PaypalCreate(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const json::value *amount_member = JsonMember(body, "amountUsd");
  const std::optional<std::int64_t> cents = AmountCents(amount_member);
  // The same amount rules as the Paystack charge, applied to amountUsd.
  if (amount_member && amount_member->is_number() && !cents) return reply.Error(422, ExceedsCap());
  if (!cents || *cents < 1) return reply.Error(422, "Enter a valid USD amount greater than 0.");
  if (*cents > kMaxAmountCents) return reply.Error(422, ExceedsCap());
  // The amount checks run before the settings are read, so an invalid amount never reaches the
  // store or PayPal.
  const json::object settings = Settings();
  const std::string client_id = Text(settings, "paypalClientId");
  const std::string secret = Text(settings, "paypalClientSecret");
  if (client_id.empty() || secret.empty())
    return reply.Error(422, "Save your Merchant PayPal Client ID and Secret Key above first.");
  std::string description = Text(body, "description");
  if (description.empty()) description = core_.AppName() + " Customer Payment";

  const std::string host = PaypalHost(Text(settings, "paypalMode"));
  // A new token is fetched on every request, and none is kept between calls.
  Token token = PaypalAccessToken(host, client_id, secret);
  if (!token.error.empty()) return reply.Error(502, token.error);

  // The value is two-place text from FormatCents: 1250 cents is sent as "12.50".
  json::object unit{{"description", description},
                    {"amount", json::object{{"currency_code", "USD"}, {"value", FormatCents(*cents)}}}};
  json::object order{
      {"intent", "CAPTURE"},
      {"purchase_units", json::array{unit}},
      {"application_context", json::object{{"shipping_preference", "NO_SHIPPING"}, {"user_action", "PAY_NOW"}}}};
  ProviderReply answer = Send("POST", host + "/v2/checkout/orders", ToJson(order), kJson, {Bearer(token.token)});
  if (answer.refused_address) return reply.Error(422, kUnsafeProviderAddress);
  if (!answer.success) return reply.Error(502, "Could not create PayPal order.");

  std::optional<json::object> result = ObjectAnswer(answer);
  std::string order_id, approve_url;
  if (result) {
    order_id = ProviderText(*result, "id");
    // Takes the href of the first link whose rel is "approve", skipping entries that are not
    // objects.
    if (const json::array *links = JsonArray(*result, "links")) {
      for (const json::value &link : *links) {
        if (!link.is_object() || JsonString(link.get_object(), "rel") != "approve") continue;
        approve_url = ProviderText(link.get_object(), "href");
        break;
      }
    }
  }
  // Both the order id and the approval link are required; an object answer missing either one gets
  // the same 502 as a body that does not parse.
  if (order_id.empty() || approve_url.empty())
    return reply.Error(502, "PayPal did not return an approval link. Verify your Merchant PayPal credentials.");
  // The link comes from outside: the browser gets it only under the open-url rules.
  if (JsonBool(body, "openBrowser") && IsOpenableWebAddress(approve_url)) OpenWebAddress(approve_url);
  // The answer gives the amount back as two-place decimal text, not as cents.
  reply.Json(200, JsonAnswer()
                      .Bool("ok", true)
                      .Text("orderId", order_id)
                      .Text("approve_url", approve_url)
                      .Cents("amountUsd", *cents)
                      .Text("message", "PayPal checkout opened ($" + FormatCents(*cents) +
                                           " USD). Watching live for confirmation...")
                      .Json());
}

void TZavoraPayments::PaypalVerify(SuiteRequest &request, SuiteReply &reply) {
  const std::string order_id = ToValidUtf8(Trim(request.Query("orderId")));
  if (order_id.empty()) return reply.Error(422, "Missing orderId.", {{"paid", false}});
  const json::object settings = Settings();
  const std::string client_id = Text(settings, "paypalClientId");
  const std::string secret = Text(settings, "paypalClientSecret");
  // Missing credentials still answer 200, with paid false, rather than 422.
  if (client_id.empty() || secret.empty())
    return reply.Error(200, "Merchant PayPal credentials not configured.", {{"paid", false}});

  const std::string host = PaypalHost(Text(settings, "paypalMode"));
  Token token = PaypalAccessToken(host, client_id, secret);
  // A token failure answers pending rather than an error, so the page keeps polling.
  if (!token.error.empty()) return reply.Json(200, std::string(kPending));
  const std::string order_address = host + "/v2/checkout/orders/" + EncodeUrlComponent(order_id);
  ProviderReply answer = Send("GET", order_address, "", "", {Bearer(token.token)});
  if (!answer.success) return reply.Json(200, std::string(kPending));

  std::string status = "PENDING";
  if (std::optional<json::object> result = ObjectAnswer(answer)) {
    status = UpperAscii(ProviderText(*result, "status"));
    // The status defaults to PENDING when the body is not an object or holds no status.
    if (status.empty()) status = "PENDING";
  }
  // The capture moves the customer's money with the merchant's credentials:
  // with staff access on, only a member who may create records asks for it;
  // anyone else learns the order's status.
  if (status == "APPROVED" && core_.CallerMay(request, Permission::kCreateOrEdit)) {
    ProviderReply capture = Send("POST", order_address + "/capture", "{}", kJson, {Bearer(token.token)});
    if (std::optional<json::object> result = ObjectAnswer(capture)) {
      std::string captured = UpperAscii(ProviderText(*result, "status"));
      if (!captured.empty()) status = captured;
    }
  }
  // Only COMPLETED counts as paid. The status is lower-cased, and the order id is answered under
  // "reference", the name the Paystack verify route also uses.
  reply.Json(200, JsonAnswer()
                      .Bool("ok", true)
                      .Bool("paid", status == "COMPLETED")
                      .Text("status", LowerAscii(status))
                      .Text("reference", order_id)
                      .Json());
}

}  // namespace zavora
