#include "suite/IntegrationSettings.hpp"

#include "common/Text.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

#include <string>
#include <string_view>

namespace zavora {

namespace {

constexpr const char *kKes = "KES";
constexpr const char *kLive = "live";
constexpr const char *kPostJson = "POST_JSON";
constexpr const char *kMspace = "mspace";
constexpr const char *kResend = "resend";
constexpr const char *kDirectWa = "direct_wa";

json::object ObjectOrEmpty(const json::object &settings, std::string_view name) {
  const json::object *member = JsonObject(settings, name);
  return member ? *member : json::object();
}

constexpr const char *kProviderConfigs[] = {"smsProviderConfig", "emailProviderConfig", "waProviderConfig"};

// Members of a provider configuration that hold credentials ("apiKey",
// "apiSecret", "authToken", "accessToken", ...): shown only as their mask.
bool IsSecretMember(std::string_view name) {
  const std::string lower = LowerAscii(name);
  for (std::string_view part : {"key", "secret", "token", "password"})
    if (Contains(lower, part)) return true;
  return false;
}

// A provider configuration as the settings view shows it: its credentials masked.
json::object MaskedProviderConfig(const json::object &settings, std::string_view name) {
  json::object config = ObjectOrEmpty(settings, name);
  for (auto &member : config)
    if (IsSecretMember(member.key()) && member.value().is_string())
      member.value() = SecretMask(std::string_view(member.value().get_string()));
  return config;
}

// A configuration sent back from the settings screen: a credential that still
// reads as the mask of the stored one keeps the stored one.
json::object MergeProviderConfig(const json::object *stored, json::object sent) {
  if (!stored) return sent;
  for (auto &member : sent) {
    if (!IsSecretMember(member.key()) || !member.value().is_string()) continue;
    const json::value *old = JsonMember(*stored, member.key());
    if (!old || !old->is_string() || Trim(std::string_view(old->get_string())).empty()) continue;
    if (Trim(std::string_view(member.value().get_string())) == SecretMask(std::string_view(old->get_string())))
      member.value() = *old;
  }
  return sent;
}

bool Configured(const json::object &settings, std::string_view name) {
  return !Trim(JsonString(settings, name)).empty();
}

// The body's text member, trimmed; nullopt when absent or not a string.
std::optional<std::string> BodyText(const json::object &body, std::string_view name) {
  const json::value *member = JsonMember(body, name);
  if (!member || !member->is_string()) return std::nullopt;
  return Trim(std::string_view(member->get_string()));
}

}  // namespace

json::object DefaultIntegrationSettings() {
  return json::object{
      {"paystackPublicKey", ""},
      {"paystackSecretKey", ""},
      {"paystackCurrency", kKes},
      {"paypalClientId", ""},
      {"paypalClientSecret", ""},
      {"paypalMode", kLive},
      {"mspaceEndpoint", suite::kDefaultMspaceEndpoint},
      {"mspaceApiKey", ""},
      {"mspaceUsername", ""},
      {"mspaceSenderId", ""},
      {"mspaceMethod", kPostJson},
      {"defaultSmsChannel", kMspace},
      {"defaultPrinter", ""},
      {"modemPort", ""},
      {"modemImei", ""},
      {"modemModel", ""},
      {"simNetwork", ""},
      {"syncRoomCode", ""},
      {"syncPasskey", ""},
      {"cloudSyncEnabled", false},
      {"lastCloudSyncAt", ""},
      {"notificationsEnabled", true},
  };
}

json::object IntegrationsView(const json::object &s) {
  json::object view;
  view["paystackPublicKey"] = JsonString(s, "paystackPublicKey");
  view["paystackSecretConfigured"] = Configured(s, "paystackSecretKey");
  view["paystackSecretMask"] = SecretMask(JsonString(s, "paystackSecretKey"));
  view["paystackCurrency"] = JsonString(s, "paystackCurrency", kKes);
  view["paypalClientId"] = JsonString(s, "paypalClientId");
  view["paypalSecretConfigured"] = Configured(s, "paypalClientSecret");
  view["paypalSecretMask"] = SecretMask(JsonString(s, "paypalClientSecret"));
  view["paypalMode"] = JsonString(s, "paypalMode", kLive);
  view["mspaceEndpoint"] = JsonString(s, "mspaceEndpoint", suite::kDefaultMspaceEndpoint);
  view["mspaceApiKeyConfigured"] = Configured(s, "mspaceApiKey");
  view["mspaceApiKeyMask"] = SecretMask(JsonString(s, "mspaceApiKey"));
  view["mspaceUsername"] = JsonString(s, "mspaceUsername");
  view["mspaceSenderId"] = JsonString(s, "mspaceSenderId");
  view["mspaceMethod"] = JsonString(s, "mspaceMethod", kPostJson);
  view["smsProvider"] = JsonString(s, "smsProvider", kMspace);
  view["smsProviderConfig"] = MaskedProviderConfig(s, "smsProviderConfig");
  view["emailProvider"] = JsonString(s, "emailProvider", kResend);
  view["emailProviderConfig"] = MaskedProviderConfig(s, "emailProviderConfig");
  view["waProvider"] = JsonString(s, "waProvider", kDirectWa);
  view["waProviderConfig"] = MaskedProviderConfig(s, "waProviderConfig");
  view["defaultSmsChannel"] = JsonString(s, "defaultSmsChannel", kMspace);
  view["defaultPrinter"] = JsonString(s, "defaultPrinter");
  view["modemPort"] = JsonString(s, "modemPort");
  view["modemImei"] = JsonString(s, "modemImei");
  view["modemModel"] = JsonString(s, "modemModel");
  view["simNetwork"] = JsonString(s, "simNetwork");
  view["syncRoomCode"] = JsonString(s, "syncRoomCode");
  view["syncPasskeyConfigured"] = Configured(s, "syncPasskey");
  view["cloudSyncEnabled"] = JsonBool(s, "cloudSyncEnabled", false);
  view["lastCloudSyncAt"] = JsonString(s, "lastCloudSyncAt");
  view["notificationsEnabled"] = NotificationsEnabled(s);
  return view;
}

void ApplyIntegrationChanges(json::object &settings, const json::object &body) {
  for (const char *name : {"paystackPublicKey", "paypalClientId", "mspaceUsername", "mspaceSenderId",
                           "defaultPrinter", "modemPort", "modemModel", "simNetwork"}) {
    if (auto value = BodyText(body, name)) settings[name] = *value;
  }

  struct Cased {
    const char *name;
    bool upper;
    const char *when_empty;  // nullptr: an empty value is stored empty
  };
  for (const Cased &member : {Cased{"paystackCurrency", true, kKes}, Cased{"mspaceMethod", true, kPostJson},
                              Cased{"syncRoomCode", true, nullptr}, Cased{"paypalMode", false, kLive},
                              Cased{"smsProvider", false, kMspace}, Cased{"emailProvider", false, kResend},
                              Cased{"waProvider", false, kDirectWa}, Cased{"defaultSmsChannel", false, kMspace}}) {
    auto value = BodyText(body, member.name);
    if (!value) continue;
    std::string text = member.upper ? UpperAscii(*value) : LowerAscii(*value);
    if (text.empty() && member.when_empty) text = member.when_empty;
    settings[member.name] = text;
  }

  for (const char *name : {"paystackSecretKey", "paypalClientSecret", "mspaceApiKey", "syncPasskey"}) {
    auto value = BodyText(body, name);
    if (value && !value->empty()) settings[name] = *value;
  }
  if (JsonBool(body, "clearPaystackSecret")) settings["paystackSecretKey"] = "";
  if (JsonBool(body, "clearPaypalSecret")) settings["paypalClientSecret"] = "";
  if (JsonBool(body, "clearMspaceApiKey")) settings["mspaceApiKey"] = "";

  if (auto value = BodyText(body, "mspaceEndpoint"))
    settings["mspaceEndpoint"] = value->empty() ? std::string(suite::kDefaultMspaceEndpoint) : *value;

  if (auto value = BodyText(body, "modemImei")) {
    std::string digits;
    for (char c : *value)
      if (c >= '0' && c <= '9') digits += c;
    settings["modemImei"] = digits;
  }

  for (const char *name : kProviderConfigs) {
    if (const json::object *config = JsonObject(body, name))
      settings[name] = MergeProviderConfig(JsonObject(settings, name), *config);
  }

  for (const char *name : {"cloudSyncEnabled", "notificationsEnabled"}) {
    const json::value *member = JsonMember(body, name);
    if (member && member->is_bool()) settings[name] = member->get_bool();
  }
}

bool NotificationsEnabled(const json::object &settings) {
  return JsonBool(settings, "notificationsEnabled", true);
}

}  // namespace zavora
