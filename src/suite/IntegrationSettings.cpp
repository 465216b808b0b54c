/*
 * Reads and writes the integration settings object for the info and save requests.
 * DefaultIntegrationSettings seeds a new document, IntegrationsView turns stored settings into an
 * answer where each secret appears only as a mask or a configured flag, and
 * ApplyIntegrationChanges folds a save body back in. The mask ties them together: NewSecret treats
 * a sent value equal to SecretMask of the stored secret as no change. A form filled from the view
 * can therefore be saved back without its keys being replaced by their masks. Provider
 * configuration objects get the same handling member by member, with IsProviderSecret choosing
 * which members count as secrets.
 */
#include "suite/IntegrationSettings.hpp"

#include "common/Text.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

#include <optional>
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

// Copies the named member only when it is an object, so a missing or non-object member reads as an
// empty provider configuration.
json::object ObjectOrEmpty(const json::object &settings, std::string_view name) {
  const json::object *member = JsonObject(settings, name);
  return member ? *member : json::object();
}

// True when the stored text is not blank after trimming, so a secret holding only spaces reads as
// not configured.
bool Configured(const json::object &settings, std::string_view name) {
  return !Trim(JsonString(settings, name)).empty();
}

// The body's text member, trimmed; nullopt when absent or not a string.
std::optional<std::string> BodyText(const json::object &body, std::string_view name) {
  const json::value *member = JsonMember(body, name);
  if (!member || !member->is_string()) return std::nullopt;
  return Trim(std::string_view(member->get_string()));
}

// A new value for a stored secret: nullopt keeps the stored one (an empty
// value, or the mask that answers show in its place).
std::optional<std::string> NewSecret(std::string_view stored, std::string_view sent) {
  std::string value = Trim(sent);
  if (value.empty()) return std::nullopt;
  // Compared only when a secret is stored, so with an empty store any non-blank text becomes the
  // new secret.
  if (!Trim(stored).empty() && value == SecretMask(stored)) return std::nullopt;
  return value;
}

// The body's provider object with every secret sent empty or masked replaced
// by the stored value.
json::object MergedProviderConfig(const json::object *stored, const json::object &sent) {
  // Starts from the sent object, so members absent from it are dropped from the stored
  // configuration, and non-secret members keep the sent values untrimmed.
  json::object merged = sent;
  for (auto &member : merged) {
    if (!IsProviderSecret(member.key())) continue;
    std::string old = stored ? JsonString(*stored, member.key()) : std::string();
    // A non-string secret counts as empty and so falls back to the stored value, which is "" when
    // no stored object exists.
    std::string given = member.value().is_string() ? std::string(member.value().get_string()) : std::string();
    // Example: stored apiKey "abc123" and sent SecretMask("abc123") makes NewSecret return
    // nullopt, so "abc123" is written back in place of the mask.
    if (auto fresh = NewSecret(old, given)) member.value() = *fresh;
    else member.value() = old;
  }
  return merged;
}

}  // namespace

bool IsProviderSecret(std::string_view member) noexcept {
  // Matched exactly and case-sensitively, so "apikey" or "APIKey" is an ordinary member and is
  // shown unmasked.
  return member == "apiKey" || member == "authToken" || member == "apiSecret" || member == "accessToken";
}

json::object MaskedProviderConfig(const json::object &config) {
  json::object view = config;
  for (auto &member : view) {
    if (!IsProviderSecret(member.key())) continue;
    // A non-string secret becomes an empty string rather than a mask, so its value does not reach
    // the answer either.
    member.value() = member.value().is_string() ? SecretMask(member.value().get_string()) : std::string();
  }
  return view;
}

// The provider names and provider configurations are absent here and get their defaults only when
// IntegrationsView reads them.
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
      {"cloudServiceUrl", ""},
  };
}

json::object IntegrationsView(const json::object &s) {
  json::object view;
  view["paystackPublicKey"] = JsonString(s, "paystackPublicKey");
  // Both the flag and the mask come from the stored secret, and the raw value is not put into the
  // view.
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
  // smsProvider is not in the default document, so on a new file it shows as "mspace" through this
  // fallback.
  view["smsProvider"] = JsonString(s, "smsProvider", kMspace);
  view["smsProviderConfig"] = MaskedProviderConfig(ObjectOrEmpty(s, "smsProviderConfig"));
  view["emailProvider"] = JsonString(s, "emailProvider", kResend);
  view["emailProviderConfig"] = MaskedProviderConfig(ObjectOrEmpty(s, "emailProviderConfig"));
  view["waProvider"] = JsonString(s, "waProvider", kDirectWa);
  view["waProviderConfig"] = MaskedProviderConfig(ObjectOrEmpty(s, "waProviderConfig"));
  view["defaultSmsChannel"] = JsonString(s, "defaultSmsChannel", kMspace);
  view["defaultPrinter"] = JsonString(s, "defaultPrinter");
  view["modemPort"] = JsonString(s, "modemPort");
  view["modemImei"] = JsonString(s, "modemImei");
  view["modemModel"] = JsonString(s, "modemModel");
  view["simNetwork"] = JsonString(s, "simNetwork");
  view["syncRoomCode"] = JsonString(s, "syncRoomCode");
  // The sync passkey is the one top-level secret shown only as a flag, with no mask.
  view["syncPasskeyConfigured"] = Configured(s, "syncPasskey");
  view["cloudSyncEnabled"] = JsonBool(s, "cloudSyncEnabled", false);
  view["lastCloudSyncAt"] = JsonString(s, "lastCloudSyncAt");
  // Read through NotificationsEnabled, so the view and other readers share the rule that an absent
  // value means true.
  view["notificationsEnabled"] = NotificationsEnabled(s);
  view["cloudServiceUrl"] = JsonString(s, "cloudServiceUrl");
  return view;
}

void ApplyIntegrationChanges(json::object &settings, const json::object &body) {
  // A string member is trimmed and stored even when empty, which clears the setting; an absent or
  // non-string member leaves it as it is.
  for (const char *name : {"paystackPublicKey", "paypalClientId", "mspaceUsername", "mspaceSenderId",
                           "defaultPrinter", "modemPort", "modemModel", "simNetwork", "cloudServiceUrl"}) {
    if (auto value = BodyText(body, name)) settings[name] = *value;
  }

  // Members stored in one letter case; when_empty gives the value a blank one falls back to.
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
    // Example: paystackCurrency " usd " is stored as "USD", and "  " becomes "" and then "KES";
    // syncRoomCode sent blank stays "".
    if (text.empty() && member.when_empty) text = member.when_empty;
    settings[member.name] = text;
  }

  // A secret sent blank, or as the mask of the stored one, keeps the stored secret, so clearing
  // needs the flags below.
  for (const char *name : {"paystackSecretKey", "paypalClientSecret", "mspaceApiKey", "syncPasskey"}) {
    auto value = BodyText(body, name);
    if (!value) continue;
    if (auto fresh = NewSecret(JsonString(settings, name), *value)) settings[name] = *fresh;
  }
  // The clear flags run after the secret loop, so a body with both a new Paystack secret and
  // clearPaystackSecret ends with it empty; the sync passkey has no clear flag.
  if (JsonBool(body, "clearPaystackSecret")) settings["paystackSecretKey"] = "";
  if (JsonBool(body, "clearPaypalSecret")) settings["paypalClientSecret"] = "";
  if (JsonBool(body, "clearMspaceApiKey")) settings["mspaceApiKey"] = "";

  // A blank endpoint restores the built-in MSpace address instead of being stored empty.
  if (auto value = BodyText(body, "mspaceEndpoint"))
    settings["mspaceEndpoint"] = value->empty() ? std::string(suite::kDefaultMspaceEndpoint) : *value;

  // Keeps only the digits, so "35 12-3456 789" becomes "35123456789", and text with no digits
  // stores ""; the length is not checked.
  if (auto value = BodyText(body, "modemImei")) {
    std::string digits;
    for (char c : *value)
      if (c >= '0' && c <= '9') digits += c;
    settings["modemImei"] = digits;
  }

  for (const char *name : {"smsProviderConfig", "emailProviderConfig", "waProviderConfig"}) {
    // The stored object is replaced by the merged one, while a non-object member in the body
    // leaves the stored configuration untouched.
    if (const json::object *config = JsonObject(body, name))
      settings[name] = MergedProviderConfig(JsonObject(settings, name), *config);
  }

  for (const char *name : {"cloudSyncEnabled", "notificationsEnabled"}) {
    const json::value *member = JsonMember(body, name);
    // Only JSON booleans count, so a string "true" or a number is ignored.
    if (member && member->is_bool()) settings[name] = member->get_bool();
  }
}

bool NotificationsEnabled(const json::object &settings) {
  return JsonBool(settings, "notificationsEnabled", true);
}

}  // namespace zavora
