/*
 * Serves two message-sending routes: one for bulk SMS through MSpace or a local GSM modem, and one
 * for any channel and provider. Both read the saved integration settings from the core and take a
 * sender from the request body first, then from the settings. Both answer in JSON: 422 for missing
 * input or credentials, 502 for a provider that refused. SendMspace serves both routes. SendMspace
 * and SendModem record their outcomes through AppendSmsLog, while other providers' requests come
 * from PlanProviderCall and go out through SendProviderRequest without a log entry.
 */
#include "messaging/TZavoraMessaging.hpp"

#include "common/Text.hpp"
#include "messaging/ProviderCalls.hpp"
#include "messaging/SmsLog.hpp"
#include "suite/ProviderRequest.hpp"
#include "suite/SuiteHelpers.hpp"

namespace zavora {

namespace {

constexpr std::string_view kMspaceChannel = "MSpace Bulk SMS v2";
constexpr std::size_t kRawAnswerLimit = 240;  // characters of a non-JSON MSpace answer shown
constexpr std::int64_t kMspaceAccepted = 111;  // MSpace's per-recipient "accepted" status

// The first `limit` UTF-8 characters of the text (invalid bytes count alone).
std::string FirstCharacters(std::string_view text, std::size_t limit) {
  std::size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are skipped without being counted, and the cut falls only on a
    // byte that starts a character, so no multi-byte character is split: "éa" with limit 1 keeps
    // both bytes of é and stops at 'a'.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) break;
    ++count;
  }
  return std::string(text.substr(0, i));
}

json::object Ok(std::string_view message) { return json::object{{"ok", true}, {"message", message}}; }

}  // namespace

void TZavoraMessaging::AddRoutes(RouteTable &routes) {
  AddSuiteRoute(routes, "POST", "/api/zavora/sms/send", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { SmsRoute(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/messaging/send", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { MessagingRoute(q, r); });
}

void TZavoraMessaging::SmsRoute(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const json::value *singular = JsonMember(body, "recipient");
  // A string "recipient" wins over "recipients", even when it is blank after trimming; a blank one
  // then fails the check below.
  const std::string recipients =
      singular && singular->is_string() ? CleanText(body, "recipient") : CleanText(body, "recipients");
  const std::string message = CleanText(body, "message");
  if (recipients.empty() || message.empty())
    return reply.Error(422, "Recipient phone number(s) and SMS message text are required.");
  json::object settings;
  {
    // Settings are copied out under the core lock and used afterwards without it, so no lock is
    // held during the send.
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    settings = core_.LoadIntegrations();
  }
  std::string channel = CleanText(body, "channel");
  if (channel.empty()) channel = CleanText(settings, "defaultSmsChannel");
  // Only "modem", in any case, selects the modem; any other or empty channel sends through MSpace.
  if (LowerAscii(channel) == "modem") return SendModem(body, settings, recipients, message, reply);
  SendMspace(settings, recipients, message, reply);
}

void TZavoraMessaging::SendMspace(const json::object &settings, const std::string &recipients,
                                  const std::string &message, SuiteReply &reply) {
  // The saved settings alone say where and how the key goes: a send's body
  // that named them could have the key put into an address and echoed back.
  MspaceCredentials credentials;
  credentials.api_key = CleanText(settings, "mspaceApiKey");
  credentials.username = CleanText(settings, "mspaceUsername");
  credentials.sender_id = CleanText(settings, "mspaceSenderId");
  credentials.method = UpperAscii(CleanText(settings, "mspaceMethod"));
  // With no saved method the JSON post is used; MspaceCall treats any value other than GET and
  // POST_XML as JSON.
  if (credentials.method.empty()) credentials.method = "POST_JSON";
  if (credentials.api_key.empty() || credentials.username.empty() || credentials.sender_id.empty())
    return reply.Error(422, "Enter your MSpace Username, Secret Key, and Sender ID first.");

  const std::string endpoint = MspaceEndpoint(settings);
  // The address is checked here, and the sender may still refuse it; both cases give the same 422.
  if (!IsSafeProviderAddress(endpoint)) return reply.Error(422, kUnsafeProviderAddress);
  ProviderCall call = MspaceCall(endpoint, credentials, recipients, message);
  ProviderReply answer = SendProviderRequest(call.method, call.url, std::move(call.body), call.content_type,
                                             call.accept, call.headers, provider_time_limit_);
  if (answer.refused_address) return reply.Error(422, kUnsafeProviderAddress);

  if (!answer.Accepted()) {
    const long status = answer.status;
    // A failed send is logged as one recipient whatever the real count, with the HTTP status in
    // its status text.
    AppendSmsLog(core_, kMspaceChannel, 1, "Failed (HTTP " + std::to_string(status) + ")",
                 "Check endpoint URL, lowercase apikey header, username & senderId.");
    json::object failure{{"ok", false},
                         {"httpStatus", status},
                         {"error", "Could not send via MSpace (error " + std::to_string(status) +
                                       "). Check your Username, Secret Key, and Sender ID."}};
    return reply.Json(502, ToJson(failure));
  }

  std::optional<json::value> parsed = ParseJson(answer.body);
  // Only a JSON object with a "message" array is counted per recipient; any other answer is logged
  // as dispatched and shown in cut form.
  const json::array *results = parsed && parsed->is_object() ? JsonArray(parsed->get_object(), "message") : nullptr;
  if (!results) {
    AppendSmsLog(core_, kMspaceChannel, 1, "Dispatched", "MSpace response received");
    // Scrubbed whole before it is cut, so that no part of a key is left.
    std::string raw = FirstCharacters(ScrubSecret(answer.body, credentials.api_key), kRawAnswerLimit);
    json::object sent{{"ok", true}, {"channel", "mspace"}, {"message", "Message sent via MSpace."}, {"raw", raw}};
    return reply.Json(200, ToJson(sent));
  }
  // Counts results whose numeric status equals 111. Three results with two at 111 give 2/3, ok
  // true and "Sent (111)"; none at 111 gives ok false and "Rejected", still with HTTP 200.
  const auto total = std::int32_t(results->size());
  std::int32_t accepted = 0;
  for (const json::value &result : *results)
    if (result.is_object() && JsonMember(result.get_object(), "status") &&
        JsonMember(result.get_object(), "status")->is_number() &&
        JsonInt(result.get_object(), "status") == kMspaceAccepted)
      ++accepted;
  // A copy of the parsed answer is scrubbed, so the body echoed to the client holds no key.
  json::value copy = *parsed;
  ScrubSecret(copy, credentials.api_key);  // a provider's answer may quote the request
  json::object sent{{"ok", accepted >= 1},
                    {"channel", "mspace"},
                    {"sentCount", accepted},
                    {"totalCount", total},
                    {"mspaceResponse", std::move(copy)},
                    {"message", Format("MSpace Bulk SMS v2 dispatched: %d/%d recipient(s) confirmed (status 111).",
                                       int(accepted), int(total))}};
  AppendSmsLog(core_, kMspaceChannel, total, accepted >= 1 ? "Sent (111)" : "Rejected",
               Format("%d/%d message(s) accepted by MSpace v2", int(accepted), int(total)));
  reply.Json(200, ToJson(sent));
}

void TZavoraMessaging::SendModem(const json::object &body, const json::object &settings,
                                 const std::string &recipients, const std::string &message, SuiteReply &reply) {
  // The body's port overrides the saved one, and either must be a port IsAllowedSerialPort
  // accepts.
  std::string port = CleanText(body, "modemPort");
  if (port.empty()) port = CleanText(settings, "modemPort");
  if (port.empty())
    return reply.Error(422, "No GSM modem port is selected. Scan the connected hardware and choose the "
                            "modem's port first.");
  if (!IsAllowedSerialPort(port))
    return reply.Error(422, "'" + ToValidUtf8(port) + "' is not a serial port of this computer. Scan the connected "
                            "hardware and choose a listed modem port.");

  std::vector<std::string> pieces = Split(recipients, ',');
  // The total counts every comma-separated piece, including those NormalisePhone empties and
  // skips, so "a,b,c" with one unusable number reports at most 2 of 3.
  const auto total = std::int32_t(pieces.size());
  std::int32_t sent = 0;
  for (const std::string &piece : pieces) {
    std::string number = NormalisePhone(piece);
    if (number.empty()) continue;
    if (SendSms(port, number, message, timings_) == SmsResult::kSent) ++sent;
  }
  // When nothing was sent, the route answers 422 and writes no log entry.
  if (sent == 0)
    return reply.Error(422, "The GSM modem on " + ToValidUtf8(port) +
                                " did not answer the send command. Check the SIM card and the signal.");
  AppendSmsLog(core_, "GSM Modem (" + port + ")", total, "Sent",
               Format("%d/%d message(s) sent through the modem", int(sent), int(total)));
  json::object answer{{"ok", true},
                      {"channel", "modem"},
                      {"sentCount", sent},
                      {"totalCount", total},
                      {"message", Format("Sent %d of %d SMS through the GSM modem on ", int(sent), int(total)) +
                                      ToValidUtf8(port) + "."}};
  reply.Json(200, ToJson(answer));
}

void TZavoraMessaging::MessagingRoute(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  std::string channel = LowerAscii(CleanText(body, "channel"));
  // An empty channel means SMS; the lowercased channel must then match one row of kChannels.
  if (channel.empty()) channel = "sms";
  MessageInput input;
  input.recipient = CleanText(body, "recipient");
  input.message = CleanText(body, "message");
  input.subject = CleanText(body, "subject");
  input.app_name = core_.AppName();
  if (input.subject.empty()) input.subject = core_.AppName() + " Notification";
  if (input.recipient.empty() || input.message.empty()) return reply.Error(422, "Enter recipient and message first.");

  const json::object settings = core_.LoadIntegrations();
  struct ChannelSettings {
    std::string_view channel, provider_setting, default_provider, config_setting, missing_config;
  };
  // For each channel, a row names the setting that holds its provider, the provider used when none
  // is set, the setting that holds that provider's configuration, and the message shown when that
  // configuration is missing.
  static constexpr ChannelSettings kChannels[] = {
      {"sms", "smsProvider", "mspace", "smsProviderConfig", "Save your SMS provider credentials first."},
      {"email", "emailProvider", "resend", "emailProviderConfig", "Save your Email provider settings first."},
      {"whatsapp", "waProvider", "direct_wa", "waProviderConfig", "Save your WhatsApp Business settings first."},
  };
  const ChannelSettings *known = nullptr;
  for (const ChannelSettings &candidate : kChannels)
    if (candidate.channel == channel) known = &candidate;
  if (!known) return reply.Error(422, "Unknown messaging channel.");

  // The provider comes from the body, then from the channel's setting, then from the row's
  // default, and is compared in lower case.
  std::string provider = CleanText(body, "provider");
  if (provider.empty()) provider = CleanText(settings, known->provider_setting);
  if (provider.empty()) provider = known->default_provider;
  provider = LowerAscii(provider);

  // These two providers are handled before the configuration lookup, so they need no configuration
  // object; the direct WhatsApp answer sends nothing from the server.
  if (channel == "sms" && provider == "mspace") return SendMspace(settings, input.recipient, input.message, reply);
  if (channel == "whatsapp" && provider == "direct_wa")
    return reply.Json(200, ToJson(json::object{{"ok", true}, {"directWa", true},
                                               {"message", "Opening WhatsApp directly."}}));
  const json::object *config = JsonObject(settings, known->config_setting);
  if (!config) return reply.Error(422, known->missing_config);

  ProviderPlan plan = PlanProviderCall(channel, provider, *config, input);
  if (!plan.call) return reply.Error(422, plan.error);
  ProviderCall &call = *plan.call;
  ProviderReply answer = SendProviderRequest(call.method, ProviderAddress(call.url), std::move(call.body),
                                             call.content_type, call.accept, call.headers, provider_time_limit_);
  if (answer.refused_address) return reply.Error(422, kUnsafeProviderAddress);
  // A refused request answers 502 with the plan's failure text and the status it got.
  if (!answer.Accepted()) return reply.Error(502, ProviderFailure(plan, answer.status));
  reply.Json(200, ToJson(Ok(plan.sent_message)));
}

}  // namespace zavora
