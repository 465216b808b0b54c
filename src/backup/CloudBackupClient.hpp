#pragma once

#include "outside/WebRequest.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace zavora {

// The maker's remote cloud for backup archives. Archives leave the computer
// sealed (the service stores ciphertext only); a vault is named by an e-mail
// address, or by the machine identifier without one, and every call proves
// knowledge of the backup password with the vault proof
//   SHA-256(label | slug "|" vault name "|" password)
// so the password itself never leaves the computer.
//
// Every call is a POST of a JSON body to the base address (asked afresh for
// each call) + "/api/suite/" + slug +
// "/cloud-backup/" + action, through the suite web request (16 s limit).
// Blocks the calling thread; takes no lock. Thread-safe.
class CloudBackupClient {
 public:
  // The vault-proof label (19 ASCII characters ending in "|"), as the service
  // expects it.
  static constexpr std::string_view kVaultProofLabel = "ZAVORA_CLOUD_VAULT|";

  using Sender = std::function<WebReply(const std::string &url, std::string body)>;

  struct Settings {
    std::string base_address;  // the service, without a trailing "/"
    std::string app_slug;
    std::string machine_id;
    std::string device_name;   // DeviceName() when empty
    std::string app_version = "1.2.0";
    Sender send;               // SuiteJsonRequest with POST when empty
    // The service's address at the time of each call (a setting the user may
    // change); base_address when empty. Trailing "/" are removed.
    std::function<std::string()> current_base;
  };

  explicit CloudBackupClient(Settings settings);

  // 64 lower-case hex digits. The vault name and password have blanks
  // removed; the vault name is lower-cased.
  static std::string VaultProof(std::string_view app_slug, std::string_view vault_name, std::string_view password);
  // $COMPUTERNAME, else $HOSTNAME, else the machine's host name, else
  // "Linux PC"; blanks removed.
  static std::string DeviceName();

  struct UploadResult {
    bool saved = false;
    std::string error;  // a sentence for the user when not saved
  };
  // Stores one archive in the vault of `email` (the machine's vault when
  // empty). Never throws.
  UploadResult Upload(std::string_view file_name, std::string_view email, std::string_view password,
                      std::string_view archive_bytes) const;

  // An answer for the local API: status and JSON text.
  struct Answer {
    int status = 200;
    std::string body;
  };
  // The vault's list, the service's status and body passed through; 503 when
  // the service cannot be reached. The proof is sent only with a password of
  // at least 4 characters.
  Answer Status(std::string_view email, std::string_view password) const;
  // Deletes one stored archive; the service's answer passed through, 503 when
  // it cannot be reached. `backup_id` empty: 422 "Missing backup ID.".
  Answer Delete(std::string_view backup_id, std::string_view email, std::string_view password) const;

  struct Download {
    bool ok = false;
    std::string archive_base64;  // when ok
    Answer failure;              // when not ok: the answer to give
  };
  // Fetches one stored archive as Base64 (`as_json` true): a failure to reach
  // the service is 503, a service error status passes through, an answer that
  // is not a JSON object is 502, an empty archive 404.
  Download Fetch(std::string_view backup_id, std::string_view email, std::string_view password) const;

 private:
  std::string Url(std::string_view action) const;
  // email, machine_id and (when wanted) vault_proof, as JSON members.
  std::string VaultMembers(std::string_view email, std::string_view password, bool with_proof) const;
  WebReply Send(const std::string &url, std::string body) const;

  Settings settings_;
};

}  // namespace zavora
