#pragma once

#include "common/AppFolders.hpp"

#include <string_view>

// Fixed values of the suite layer, each in this one place: versions, labels,
// record file names and the built-in addresses of outside services.
namespace zavora::suite {

inline constexpr std::string_view kSuiteVersion = "1.2.0";
// This build's platform tag, as the maker's service and its update manifests
// know it (manifest query, update file names, tickets, the User-Agent).
inline constexpr std::string_view kPlatformTag = "linux-x64";
// The User-Agent of the suite's web requests is "ZavoraSuite/" + version +
// " (" + platform tag + ")" (SuiteUserAgent).
inline constexpr std::string_view kUserAgentProduct = "ZavoraSuite/";

// Outside services. Each built-in address has an environment variable that
// replaces it, so that tests and private deployments can point elsewhere.
// The maker's web service: the `cloudServiceUrl` setting replaces it for every
// call; ZAVORA_API_BASE goes before the setting for every call except cloud
// backups; ZAVORA_BUILTIN_API_BASE replaces the built-in address itself.
inline constexpr std::string_view kBuiltInVendorBase = "https://suite.zavoracode.example";
inline constexpr const char *kVendorBaseVariable = "ZAVORA_API_BASE";
inline constexpr const char *kBuiltInVendorBaseVariable = "ZAVORA_BUILTIN_API_BASE";
// A PEM file of certificates trusted, beside the system's, for the calls to
// the maker's service and the update downloads it names: a Zavora Cloud of
// the shop's own behind a certificate of its own authority.
inline constexpr const char *kServiceCaFileVariable = "ZAVORA_CLOUD_CA_FILE";
// The MSpace bulk SMS send endpoint, the default of `mspaceEndpoint`
// (ZAVORA_MSPACE_URL replaces it when messages are sent).
inline constexpr std::string_view kDefaultMspaceEndpoint = "https://api.mspace.co.ke/smsapi/v2/sendtext";
inline constexpr const char *kMspaceUrlVariable = "ZAVORA_MSPACE_URL";
// Replaces the scheme and host (and port) of every other messaging and
// payment provider request, the path kept, so that one local server or a
// proxy can stand in for all of them.
inline constexpr const char *kProviderBaseVariable = "ZAVORA_PROVIDER_BASE";

// Staff access: the PIN hash label (12 ASCII characters ending in "|") and
// the sign-in token form "ZVRSESS-" + 24 upper-case hex digits.
inline constexpr std::string_view kPinLabel = "ZVRSTAFFPIN|";
inline constexpr std::string_view kTokenPrefix = "ZVRSESS-";
// Members whose name begins with this (any letter case) carry sign-in tokens
// ("_zvrToken", "_zvr_tok"); they are never stored in a record file.
inline constexpr std::string_view kSignInMemberPrefix = "_zvr";
inline constexpr int kTokenHexDigits = 24;

// Record files in the data folder.
inline constexpr std::string_view kBackupConfigFile = "zavora_backup_config.json";
inline constexpr std::string_view kNotificationsFile = "zavora_notifications.json";
inline constexpr std::string_view kIntegrationsFile = "zavora_integrations.json";
inline constexpr std::string_view kBusinessFile = "zavora_business.json";
inline constexpr std::string_view kCustomersFile = "zavora_customers.json";
inline constexpr std::string_view kTicketsFile = "zavora_tickets.json";
inline constexpr std::string_view kStaffAccessFile = "zavora_rbac.json";
inline constexpr std::string_view kSmsLogFile = "zavora_sms_log.json";
// Error reports not yet delivered (newest first, bounded) and team sync
// actions received but not yet applied (oldest first).
inline constexpr std::string_view kErrorReportsFile = "zavora_error_reports.json";
inline constexpr std::string_view kSyncInboxFile = "zavora_sync_inbox.json";

// Folders under the data root (AppFolders), and the web application's.
inline constexpr std::string_view kDataFolder = zavora::kDataFolderName;
inline constexpr std::string_view kUpdatesFolder = zavora::kUpdatesFolderName;
inline constexpr std::string_view kBackupsFolder = zavora::kBackupsFolderName;
inline constexpr std::string_view kUiFolder = zavora::kUiFolderName;


}  // namespace zavora::suite
