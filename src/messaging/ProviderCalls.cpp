/*
 * Turns a channel, a provider name, a stored provider configuration and a message into one
 * ready-to-send ProviderCall, or into a 422 message when credentials are missing or the provider
 * is unknown. PlanProviderCall dispatches on the channel to PlanSms, PlanEmail or PlanWhatsApp.
 * Each of these fills the same ProviderPlan: first the answer texts, then either `error` or
 * `call`. JsonCall and FormCall set the body and content type, Basic and Bearer build
 * authorization headers, and Segment and Form encode the configuration values placed in paths and
 * forms. MspaceCall and MspaceEndpoint build the request the route sends directly, whose address
 * can come from the environment or the settings.
 */
#include "messaging/ProviderCalls.hpp"

#include "outside/Base64.hpp"
#include "common/Text.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

namespace zavora {

namespace {

// The providers' public API hosts (the paths are theirs too).
constexpr std::string_view kAfricasTalking = "https://api.africastalking.com";
constexpr std::string_view kAfricasTalkingSandbox = "https://api.sandbox.africastalking.com";
constexpr std::string_view kTwilio = "https://api.twilio.com";
constexpr std::string_view kVonage = "https://rest.nexmo.com";
constexpr std::string_view kClickSend = "https://rest.clicksend.com";
constexpr std::string_view kResend = "https://api.resend.com";
constexpr std::string_view kSendGrid = "https://api.sendgrid.com";
constexpr std::string_view kBrevo = "https://api.brevo.com";
constexpr std::string_view kMailgun = "https://api.mailgun.net";
constexpr std::string_view kPostmark = "https://api.postmarkapp.com";
constexpr std::string_view kMetaGraph = "https://graph.facebook.com";

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// Encodes "user:secret", then removes every CR and LF from the result, so line breaks in the
// encoder's output cannot split or end the header line.
std::string Basic(std::string_view user, std::string_view secret) {
  std::string encoded = Base64Encode(std::string(user) + ":" + std::string(secret));
  encoded = ReplaceAll(std::move(encoded), "\r", "");
  return "Authorization: Basic " + ReplaceAll(std::move(encoded), "\n", "");
}

std::string Bearer(std::string_view token) { return "Authorization: Bearer " + std::string(token); }

// Keeps only ASCII digits, so "+1 (555) 010-2" becomes "15550102"; a text without digits gives "".
std::string Digits(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

// "name=value&name=value", every value through the URL component encoder.
std::string Form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // Names are written unencoded, since callers pass fixed literals. The '&' goes only between
  // fields, so an empty list gives "".
  std::string form;
  for (const auto &[name, value] : fields) {
    if (!form.empty()) form += '&';
    form += name;
    form += '=';
    form += EncodeUrlComponent(value);
  }
  return form;
}

ProviderCall JsonCall(std::string url, const json::value &body, std::vector<std::string> headers) {
  ProviderCall call;
  call.url = std::move(url);
  call.body = ToJson(body);
  call.content_type = std::string(kJson);
  call.headers = std::move(headers);
  return call;
}

ProviderCall FormCall(std::string url, std::string body, std::vector<std::string> headers) {
  ProviderCall call;
  call.url = std::move(url);
  call.body = std::move(body);
  call.content_type = std::string(kForm);
  call.headers = std::move(headers);
  return call;
}

// Path segments from configuration values are encoded, so an account id or
// a domain cannot reach another path of the provider.
std::string Segment(std::string_view value) { return EncodeUrlComponent(value); }

// The MSpace GET form's recipients: "," and "+" kept as the service reads
// them, every other byte encoded so that no recipient text can change the
// path (a "/" or "?" in it would).
std::string RecipientsSegment(std::string_view recipients) {
  std::string out;
  for (const std::string &piece : Split(recipients, ',')) {
    // Each piece is encoded, then every "%2B" in it becomes "+" again. When the encoder writes '+'
    // as %2B, the recipients "+15,+16" stay "+15,+16", while a "/" inside one stays encoded.
    out += ReplaceAll(EncodeUrlComponent(piece), "%2B", "+");
    out += ',';
  }
  // Each piece added a trailing ',', so the last one is dropped; an empty result stays empty.
  if (!out.empty()) out.pop_back();
  return out;
}

std::string WhatsAppAddress(std::string_view text, bool plus) {
  // An address that already starts with "whatsapp:" is returned unchanged, whatever `plus` says.
  if (StartsWith(text, "whatsapp:")) return std::string(text);
  // With `plus`, only digits follow the "+", so "+1 555-0102" gives "whatsapp:+15550102"; without
  // it, the text is prefixed as typed.
  return plus ? "whatsapp:+" + Digits(text) : "whatsapp:" + std::string(text);
}

void PlanSms(std::string_view provider, const json::object &c, const MessageInput &in, ProviderPlan &plan) {
  // Sets the provider's answer texts before its credentials are checked, so they are in the plan
  // even when `error` ends up set.
  auto failure = [&](std::string_view name) {
    plan.sent_message = "SMS sent via " + std::string(name) + "!";
    plan.failure_prefix = "Could not send via " + std::string(name);
    plan.failure_suffix = "Please check your settings.";
  };
  if (provider == "africastalking") {
    failure("Africa's Talking");
    std::string user = CleanText(c, "username"), key = CleanText(c, "apiKey"), from = CleanText(c, "senderId");
    if (user.empty() || key.empty()) {
      plan.error = "Save your Africa's Talking Username & Secret Key first.";
      return;
    }
    std::string body = Form({{"username", user}, {"to", in.recipient}, {"message", in.message}});
    // The sender id is optional and is appended after the encoded form fields only when
    // configured.
    if (!from.empty()) body += "&from=" + EncodeUrlComponent(from);
    // A username of exactly "sandbox" selects the sandbox host; every other username uses the live
    // host.
    std::string host(user == "sandbox" ? kAfricasTalkingSandbox : kAfricasTalking);
    plan.call = FormCall(host + "/version1/messaging", std::move(body), {"apiKey: " + key});
  } else if (provider == "twilio") {
    failure("Twilio");
    std::string sid = CleanText(c, "accountSid"), token = CleanText(c, "authToken"), from = CleanText(c, "fromNumber");
    if (sid.empty() || token.empty() || from.empty()) {
      plan.error = "Save your Twilio Account ID, Secret Key & From Number first.";
      return;
    }
    // The account id goes into the path through Segment and also serves as the Basic user, with
    // the token as password.
    plan.call = FormCall(std::string(kTwilio) + "/2010-04-01/Accounts/" + Segment(sid) + "/Messages.json",
                         Form({{"To", in.recipient}, {"From", from}, {"Body", in.message}}), {Basic(sid, token)});
  } else if (provider == "vonage") {
    failure("Vonage");
    std::string key = CleanText(c, "apiKey"), secret = CleanText(c, "apiSecret"), from = CleanText(c, "senderId");
    if (key.empty() || secret.empty()) {
      plan.error = "Save your Vonage Key & Secret first.";
      return;
    }
    // With no sender id configured, the application's name is sent as the sender.
    if (from.empty()) from = in.app_name;
    // Only the recipient's digits are sent, so a leading '+' and spaces are dropped.
    plan.call = JsonCall(std::string(kVonage) + "/sms/json",
                         json::object{{"api_key", key},
                                      {"api_secret", secret},
                                      {"from", from},
                                      {"to", Digits(in.recipient)},
                                      {"text", in.message}},
                         {});
  } else if (provider == "clicksend") {
    failure("ClickSend");
    std::string user = CleanText(c, "username"), key = CleanText(c, "apiKey");
    if (user.empty() || key.empty()) {
      plan.error = "Save your ClickSend Username & Secret Key first.";
      return;
    }
    json::object message{{"source", "zavora"}, {"body", in.message}, {"to", in.recipient}};
    plan.call = JsonCall(std::string(kClickSend) + "/v3/sms/send", json::object{{"messages", json::array{message}}},
                         {Basic(user, key)});
  } else {
    // An unknown SMS provider sets only `error`; the answer texts stay empty because `failure` was
    // never called.
    plan.error = "Unsupported SMS provider.";
  }
}

void PlanEmail(std::string_view provider, const json::object &c, const MessageInput &in, ProviderPlan &plan) {
  // The answer texts are the same for every email provider, so they are set before anything else.
  plan.sent_message = "Email sent cleanly!";
  plan.failure_prefix = "Could not send email";
  plan.failure_suffix = "Please check your email settings.";
  std::string key = CleanText(c, "apiKey"), from_email = CleanText(c, "fromEmail"), from_name = CleanText(c, "fromName");
  // Key and sender address are checked before the provider is, so an unknown provider with missing
  // credentials gets this message, not the list of providers.
  if (key.empty() || from_email.empty()) {
    plan.error = "Save your Email Service Key and From Email first.";
    return;
  }
  // A blank sender name falls back to the application name, which then appears in the combined
  // "Name <address>" From of the providers that take one.
  if (from_name.empty()) from_name = in.app_name;
  if (provider == "resend") {
    plan.call = JsonCall(std::string(kResend) + "/emails",
                         json::object{{"from", from_name + " <" + from_email + ">"},
                                      {"to", json::array{json::value(in.recipient)}},
                                      {"subject", in.subject},
                                      {"text", in.message}},
                         {Bearer(key)});
  } else if (provider == "sendgrid") {
    json::object to{{"email", in.recipient}};
    json::object personalization{{"to", json::array{to}}};
    json::object content{{"type", "text/plain"}, {"value", in.message}};
    plan.call = JsonCall(std::string(kSendGrid) + "/v3/mail/send",
                         json::object{{"personalizations", json::array{personalization}},
                                      {"from", json::object{{"email", from_email}, {"name", from_name}}},
                                      {"subject", in.subject},
                                      {"content", json::array{content}}},
                         {Bearer(key)});
  } else if (provider == "brevo") {
    json::object to{{"email", in.recipient}};
    plan.call = JsonCall(std::string(kBrevo) + "/v3/smtp/email",
                         json::object{{"sender", json::object{{"email", from_email}, {"name", from_name}}},
                                      {"to", json::array{to}},
                                      {"subject", in.subject},
                                      {"textContent", in.message}},
                         {"api-key: " + key});
  } else if (provider == "mailgun") {
    // Only this provider needs a sending domain. It is checked after the shared key check and goes
    // into the path through Segment.
    std::string domain = CleanText(c, "domain");
    if (domain.empty()) {
      plan.error = "Enter your Mailgun domain.";
      return;
    }
    plan.call = FormCall(std::string(kMailgun) + "/v3/" + Segment(domain) + "/messages",
                         Form({{"from", from_name + " <" + from_email + ">"},
                               {"to", in.recipient},
                               {"subject", in.subject},
                               {"text", in.message}}),
                         {Basic("api", key)});
  } else if (provider == "postmark") {
    plan.call = JsonCall(
        std::string(kPostmark) + "/email",
        json::object{{"From", from_email}, {"To", in.recipient}, {"Subject", in.subject}, {"TextBody", in.message}},
        {"X-Postmark-Server-Token: " + key});
  } else {
    plan.error = "Choose Resend, SendGrid, Brevo, Mailgun, or Postmark.";
  }
}

void PlanWhatsApp(std::string_view provider, const json::object &c, const MessageInput &in, ProviderPlan &plan) {
  plan.sent_message = "WhatsApp message sent!";
  plan.failure_prefix = "Could not send WhatsApp message";
  plan.failure_suffix = "Please check your settings.";
  if (provider == "meta_cloud") {
    std::string id = CleanText(c, "phoneNumberId"), token = CleanText(c, "accessToken");
    if (id.empty() || token.empty()) {
      plan.error = "Save your Meta WhatsApp Phone Number ID & Access Key first.";
      return;
    }
    // Only the recipient's digits are sent, and the phone number id is encoded into the path.
    plan.call = JsonCall(std::string(kMetaGraph) + "/v21.0/" + Segment(id) + "/messages",
                         json::object{{"messaging_product", "whatsapp"},
                                      {"to", Digits(in.recipient)},
                                      {"type", "text"},
                                      {"text", json::object{{"body", in.message}}}},
                         {Bearer(token)});
  } else if (provider == "twilio_wa") {
    std::string sid = CleanText(c, "accountSid"), token = CleanText(c, "authToken"), from = CleanText(c, "fromNumber");
    if (sid.empty() || token.empty() || from.empty()) {
      plan.error = "Save Twilio WhatsApp credentials first.";
      return;
    }
    // The recipient is always written as "whatsapp:+digits", while the configured From number
    // keeps its own form and only gains the prefix when it lacks it.
    plan.call = FormCall(std::string(kTwilio) + "/2010-04-01/Accounts/" + Segment(sid) + "/Messages.json",
                         Form({{"To", WhatsAppAddress(in.recipient, true)},
                               {"From", WhatsAppAddress(from, false)},
                               {"Body", in.message}}),
                         {Basic(sid, token)});
  } else if (provider == "ultramsg") {
    std::string url = CleanText(c, "instanceUrl"), token = CleanText(c, "accessToken");
    if (url.empty() || token.empty()) {
      plan.error = "Save your WhatsApp Service Link & Access Key first.";
      return;
    }
    // The configured instance link is used whole as the address, and the token is sent both in the
    // body and as a bearer header.
    plan.call = JsonCall(url, json::object{{"token", token}, {"to", in.recipient}, {"body", in.message}},
                         {Bearer(token)});
  } else {
    plan.error = "Unsupported WhatsApp provider.";
  }
}

}  // namespace

std::string CleanText(const json::object &object, std::string_view name) {
  // A missing member and a non-string one both give "", so one empty() test covers values that are
  // absent, of the wrong type or blank.
  const json::value *member = JsonMember(object, name);
  if (!member || !member->is_string()) return "";
  return Trim(std::string_view(member->get_string()));
}

ProviderPlan PlanProviderCall(std::string_view channel, std::string_view provider, const json::object &config,
                              const MessageInput &input) {
  ProviderPlan plan;
  if (channel == "sms") PlanSms(provider, config, input, plan);
  else if (channel == "email") PlanEmail(provider, config, input, plan);
  else if (channel == "whatsapp") PlanWhatsApp(provider, config, input, plan);
  else plan.error = "Unknown messaging channel.";
  // Only a plan that produced a call gets its Accept set; an error plan is returned as it is.
  if (plan.call) {
    plan.call->accept = std::string(kJson);
  }
  return plan;
}

std::string ProviderFailure(const ProviderPlan &plan, long status) {
  // For status 401 on the email channel this reads "Could not send email (code 401). Please check
  // your email settings."; a missing answer reads "(code 0)".
  return plan.failure_prefix + " (code " + std::to_string(status) + "). " + plan.failure_suffix;
}

ProviderCall MspaceCall(std::string_view endpoint, const MspaceCredentials &k, std::string_view recipients,
                        std::string_view message) {
  ProviderCall call;
  // The method must be exactly "GET". This form puts every credential, the key included, into the
  // path, with each value encoded.
  if (k.method == "GET") {
    call.method = "GET";
    call.url = std::string(endpoint) + "/apikey=" + EncodeUrlComponent(k.api_key) + "/username=" +
               EncodeUrlComponent(k.username) + "/senderId=" + EncodeUrlComponent(k.sender_id) +
               "/recipient=" + RecipientsSegment(recipients) + "/message=" + EncodeUrlComponent(message);
    call.accept = std::string(kJson);
    return call;
  }
  // Both POST forms send the key only in a lowercase "apikey" header and leave `method` at its
  // "POST" default.
  call.url = std::string(endpoint);
  call.headers = {"apikey: " + k.api_key};
  if (k.method == "POST_XML") {
    call.body = "<sms><username>" + EscapeXml(k.username) + "</username><senderId>" + EscapeXml(k.sender_id) +
                "</senderId><recipient>" + EscapeXml(recipients) + "</recipient><message>" + EscapeXml(message) +
                "</message></sms>";
    // XML posts escape every value and ask for XML back; any other method, such as "POST_JSON",
    // falls through to the JSON body.
    call.content_type = call.accept = "application/xml";
    return call;
  }
  call.body = ToJson(json::object{
      {"username", k.username}, {"senderId", k.sender_id}, {"recipient", recipients}, {"message", message}});
  call.content_type = call.accept = std::string(kJson);
  return call;
}

std::string MspaceEndpoint(const json::object &settings) {
  auto without_separator = [](std::string text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
  };
  // A non-blank environment variable wins over the saved setting, and the built-in default is
  // returned as it stands.
  std::string variable = Trim(EnvironmentValue(suite::kMspaceUrlVariable));
  if (!variable.empty()) return without_separator(variable);
  std::string setting = CleanText(settings, "mspaceEndpoint");
  if (!setting.empty()) return without_separator(setting);
  return std::string(suite::kDefaultMspaceEndpoint);
}

}  // namespace zavora
