#pragma once

#include "common/Json.hpp"

#include <string_view>

// The integration settings document (zavora_integrations.json): payment,
// messaging, hardware and sync preferences that several suite features read.
namespace zavora {

// The document used while the file is missing or damaged.
json::object DefaultIntegrationSettings();

// The members of a provider configuration object (`smsProviderConfig`,
// `emailProviderConfig`, `waProviderConfig`) that hold secrets.
bool IsProviderSecret(std::string_view member) noexcept;

// A provider configuration as answers show it: each secret member replaced by
// its mask, the order of members kept.
json::object MaskedProviderConfig(const json::object &config);

// The settings as the info answer shows them: secrets only as a mask and a
// `...Configured` flag (provider keys masked in place), absent members as
// their defaults.
json::object IntegrationsView(const json::object &settings);

// Applies the members present in a save request's body to `settings` (texts
// trimmed; case rules, secret keeping and clearing, digit-only IMEI, whole
// provider objects, booleans). Members of another type count as absent. A
// secret sent empty or as the mask of the stored one keeps the stored secret,
// at the top level and inside the provider objects, so a form filled from
// the info answer can be saved back without losing keys. `cloudServiceUrl` is
// stored as sent (trimmed): the caller has checked it (CloudServiceUrlProblem).
void ApplyIntegrationChanges(json::object &settings, const json::object &body);

// `notificationsEnabled`, true when absent.
bool NotificationsEnabled(const json::object &settings);

}  // namespace zavora
