#pragma once

#include "common/Json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The requests of the messaging providers, as pure functions: which address,
// headers and body a provider gets for one message. Nothing here sends.
namespace zavora {

// One provider request. `url` is the provider's own address; the sender
// passes it through ProviderAddress (ZAVORA_PROVIDER_BASE) except for MSpace.
struct ProviderCall {
  std::string method = "POST";
  std::string url;
  std::string body;
  std::string content_type;
  std::string accept = "application/json";
  std::vector<std::string> headers;  // "Name: value"
};

struct MessageInput {
  std::string recipient;
  std::string subject;
  std::string message;
  std::string app_name;  // default sender and "from" name
};

// What the messaging route does for a channel and provider with a stored
// configuration: a call to make, or a 422 message (credentials missing,
// provider unknown for the channel).
struct ProviderPlan {
  std::optional<ProviderCall> call;
  std::string error;            // the 422 message when there is no call
  std::string sent_message;     // the success answer's `message`
  std::string failure_prefix;   // failure: prefix + " (code N). " + suffix
  std::string failure_suffix;
};

// `channel` is "sms", "email" or "whatsapp" (not "mspace" or "direct_wa",
// which the route handles); `provider` lower case.
ProviderPlan PlanProviderCall(std::string_view channel, std::string_view provider, const json::object &config,
                              const MessageInput &input);

// The failure sentence for an HTTP status (0 when no answer came).
std::string ProviderFailure(const ProviderPlan &plan, long status);

// MSpace bulk SMS (its methods "GET", "POST_XML", anything else JSON).
struct MspaceCredentials {
  std::string api_key;
  std::string username;
  std::string sender_id;
  std::string method;  // upper case
};
ProviderCall MspaceCall(std::string_view endpoint, const MspaceCredentials &credentials, std::string_view recipients,
                        std::string_view message);

// ZAVORA_MSPACE_URL, else the `mspaceEndpoint` setting, else the default;
// one trailing "/" or "\" removed from the first two.
std::string MspaceEndpoint(const json::object &settings);

// A text of settings, provider configurations and request bodies: blanks and
// control characters around it removed; "" for members of another type.
std::string CleanText(const json::object &object, std::string_view name);

}  // namespace zavora
