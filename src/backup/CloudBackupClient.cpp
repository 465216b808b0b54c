/*
 * Talks to the remote backup service. Each public call builds a JSON body from the vault members:
 * the trimmed, lower-cased e-mail, the machine identifier and, when wanted, the SHA-256 vault
 * proof. It POSTs that body to Url(action) through Send, then turns the reply into an
 * UploadResult, a passed-through Answer or a Download. Url asks for the base address again on
 * every call, so a changed service setting applies from the next call on. When the service cannot
 * be reached, the calls answer with fixed sentences for the user and status 503, or an error text
 * for uploads.
 */
#include "backup/CloudBackupClient.hpp"

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "backup/BackupConfig.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "suite/SuiteHelpers.hpp"


#include <cstdlib>

namespace zavora {

namespace {

// The upload message can say the backup is on this device because the run writes the local copy
// before it uploads.
constexpr std::string_view kUploadUnreachable =
    "Could not connect to Remote Cloud right now. Your backup is still saved safely on this device.";
constexpr std::string_view kStatusUnreachable = "Could not connect to Remote Cloud right now. Check your internet connection.";
constexpr std::string_view kDeleteUnreachable = "Could not connect to Remote Cloud right now.";
constexpr std::string_view kDownloadUnreachable = "Could not download backup from Remote Cloud. Check your internet connection.";
constexpr std::string_view kDownloadUnreadable = "Could not read Remote Cloud backup.";
constexpr std::string_view kDownloadEmpty = "Remote Cloud backup copy was empty.";
constexpr std::string_view kMissingBackupId = "Missing backup ID.";

// The service's own status and body for the local API. A status that HTTP
// cannot carry becomes 502; the body is made valid UTF-8.
CloudBackupClient::Answer PassThrough(const WebReply &reply) {
  // A reply with no usable HTTP status, for example 0 or 600, becomes 502, while 404 or 500 pass
  // through unchanged.
  int status = reply.status >= 100 && reply.status <= 599 ? int(reply.status) : 502;
  return {status, ToValidUtf8(reply.body)};
}

}  // namespace

CloudBackupClient::CloudBackupClient(Settings settings) : settings_(std::move(settings)) {
  // Worked out once here, so every later upload sends the same device name.
  if (settings_.device_name.empty()) settings_.device_name = DeviceName();
}

std::string CloudBackupClient::VaultProof(std::string_view app_slug, std::string_view vault_name,
                                          std::string_view password) {
  std::string text(kVaultProofLabel);
  text += app_slug;
  text += '|';
  text += LowerAscii(Trim(vault_name));
  text += '|';
  text += Trim(password);
  return Sha256Hex(text);
}

std::string CloudBackupClient::DeviceName() {
  // Each source is tried in turn and trimmed, so a variable that holds only blanks counts as
  // unset.
  std::string name = Trim(EnvironmentValue("COMPUTERNAME"));
  if (name.empty()) name = Trim(EnvironmentValue("HOSTNAME"));
  if (name.empty()) name = Trim(SystemHostName());
  return name.empty() ? "Linux PC" : name;
}

std::string CloudBackupClient::Url(std::string_view action) const {
  std::string base = settings_.current_base ? settings_.current_base() : settings_.base_address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/suite/" + settings_.app_slug + "/cloud-backup/" + std::string(action);
}

WebReply CloudBackupClient::Send(const std::string &url, std::string body) const {
  // An injected sender takes the place of the suite request, body and all.
  if (settings_.send) return settings_.send(url, std::move(body));
  return SuiteJsonRequest("POST", url, std::move(body));
}

std::string CloudBackupClient::VaultMembers(std::string_view email, std::string_view password,
                                            bool with_proof) const {
  // Normalised the same way as in VaultProof, so the vault named here matches the vault the proof
  // was made for.
  std::string vault_email = LowerAscii(Trim(email));
  std::string members = "\"email\":" + JsonQuote(vault_email);
  members += ",\"machine_id\":" + JsonQuote(settings_.machine_id);
  if (with_proof) {
    // Without an e-mail the proof is made over the machine identifier, and an empty "email" member
    // is still sent.
    std::string_view vault = vault_email.empty() ? std::string_view(settings_.machine_id) : vault_email;
    members += ",\"vault_proof\":" + JsonQuote(VaultProof(settings_.app_slug, vault, password));
  }
  return members;
}

CloudBackupClient::UploadResult CloudBackupClient::Upload(std::string_view file_name, std::string_view email,
                                                          std::string_view password,
                                                          std::string_view archive_bytes) const {
  UploadResult result;
  // Errors thrown while encoding or sending are caught below, so Upload keeps its no-throw
  // promise.
  try {
    // The archive's Base64 is the bulk of the body: written straight into it.
    std::string body = "{" + VaultMembers(email, password, true);
    body += ",\"filename\":" + JsonQuote(file_name);
    body += ",\"device_name\":" + JsonQuote(settings_.device_name);
    body += ",\"app_version\":" + JsonQuote(settings_.app_version);
    body += ",\"backup_base64\":\"";
    body += Base64Encode(archive_bytes);
    body += "\"}";

    WebReply reply = Send(Url("upload"), std::move(body));
    // No success means the service was never reached; a reached service that refused goes on to
    // the status checks.
    if (!reply.success) {
      result.error = kUploadUnreachable;
      return result;
    }
    std::optional<json::value> answer = ParseJson(reply.body);
    if (answer && answer->is_object()) {
      const json::object &object = answer->get_object();
      // Saved needs both a 2xx status and "ok" true. A 2xx without "ok" falls through to the
      // service's error text or to the code message.
      if (reply.status >= 200 && reply.status <= 299 && JsonBool(object, "ok", false)) {
        result.saved = true;
        return result;
      }
      result.error = Trim(JsonString(object, "error"));
    }
    // A reply with no usable error text gets a sentence with the code, for example "(code 500)".
    if (result.error.empty())
      result.error = "Remote Cloud upload did not complete (code " + std::to_string(reply.status) + ").";
  } catch (const std::exception &e) {
    result.saved = false;
    result.error = e.what();
  }
  return result;
}

CloudBackupClient::Answer CloudBackupClient::Status(std::string_view email, std::string_view password) const {
  // A short or empty password still asks for the vault list, only without a proof.
  bool with_proof = PasswordIsUsable(password);
  WebReply reply = Send(Url("status"), "{" + VaultMembers(email, password, with_proof) + "}");
  if (!reply.success) return {503, ErrorJson(kStatusUnreachable)};
  return PassThrough(reply);
}

CloudBackupClient::Answer CloudBackupClient::Delete(std::string_view backup_id, std::string_view email,
                                                    std::string_view password) const {
  std::string id = Trim(backup_id);
  // Refused before any request is sent.
  if (id.empty()) return {422, ErrorJson(kMissingBackupId)};
  bool with_proof = PasswordIsUsable(password);
  // The identifier is URL-encoded, so a "/" inside it stays part of the identifier and cannot
  // change the action path.
  WebReply reply = Send(Url("delete/" + EncodeUrlComponent(id)), "{" + VaultMembers(email, password, with_proof) + "}");
  if (!reply.success) return {503, ErrorJson(kDeleteUnreachable)};
  return PassThrough(reply);
}

CloudBackupClient::Download CloudBackupClient::Fetch(std::string_view backup_id, std::string_view email,
                                                     std::string_view password) const {
  Download download;
  // The proof is always sent here. CloudRestore checks the password length before it calls Fetch.
  std::string body = "{" + VaultMembers(email, password, true) + ",\"as_json\":true}";
  // An empty identifier is not refused here; it becomes the action "download/".
  WebReply reply = Send(Url("download/" + EncodeUrlComponent(Trim(backup_id))), std::move(body));
  if (!reply.success) {
    download.failure = {503, ErrorJson(kDownloadUnreachable)};
    return download;
  }
  // A service refusal, for example 403 for a wrong proof, reaches the user with the service's own
  // status and body.
  if (reply.status < 200 || reply.status > 299) {
    download.failure = PassThrough(reply);
    return download;
  }
  std::optional<json::value> answer = ParseJson(reply.body);
  if (!answer || !answer->is_object()) {
    download.failure = {502, ErrorJson(kDownloadUnreadable)};
    return download;
  }
  // Blanks around the Base64 are dropped. An answer without the member counts as an empty archive
  // (404).
  std::string archive = Trim(JsonString(answer->get_object(), "backup_base64"));
  if (archive.empty()) {
    download.failure = {404, ErrorJson(kDownloadEmpty)};
    return download;
  }
  download.ok = true;
  download.archive_base64 = std::move(archive);
  return download;
}

}  // namespace zavora
