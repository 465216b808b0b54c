#pragma once

#include "common/Json.hpp"

// The integration settings document (zavora_integrations.json): payment,
// messaging, hardware and sync preferences that several suite features read.
namespace zavora {

// The document used while the file is missing or damaged.
json::object DefaultIntegrationSettings();

// The settings as the info answer shows them: secrets only as a mask and a
// `...Configured` flag, absent members as their defaults.
json::object IntegrationsView(const json::object &settings);

// Applies the members present in a save request's body to `settings` (texts
// trimmed; case rules, secret keeping and clearing, digit-only IMEI, whole
// provider objects, booleans). Members of another type count as absent.
void ApplyIntegrationChanges(json::object &settings, const json::object &body);

// `notificationsEnabled`, true when absent.
bool NotificationsEnabled(const json::object &settings);

}  // namespace zavora
