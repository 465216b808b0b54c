#pragma once

#include "cloud/CloudContext.hpp"

#include <memory>
#include <mutex>
#include <string_view>

// The cloud backup vault: upload, status, download and delete of sealed
// archives. A vault is named by the e-mail (lower case) or, without one, by
// the machine id; the first upload claims it with the slow hash of its
// proof, and every later call must bring the same proof. Archives are sealed
// by the engine before they leave, so the service holds ciphertext only.
namespace zavora::cloud {

class VaultRoutes {
 public:
  explicit VaultRoutes(CloudContext &context) : context_(context) {}

  // The upload's body decoded into its archive as it arrives, for the
  // server's admission hook; it answers as Upload does. `head` is the
  // request's line and headers.
  std::unique_ptr<BodyConsumer> BeginUpload(std::string_view slug, const HttpRequest &head);
  // The same for a body that is all in `request` (loaded).
  void Upload(std::string_view slug, const HttpRequest &request, HttpResponse &response);
  void Status(std::string_view slug, const HttpRequest &request, HttpResponse &response);
  // `raw_id` is the path segment as sent (percent-encoded).
  void Download(std::string_view slug, std::string_view raw_id, const HttpRequest &request, HttpResponse &response);
  void Delete(std::string_view slug, std::string_view raw_id, const HttpRequest &request, HttpResponse &response);

 private:
  class UploadStream;
  struct Caller {
    std::string vault;  // the vault's name
    std::string proof;
  };
  enum class Access { kGranted, kNoVault, kAnswered };
  // Reads e-mail, machine id and proof from `body`, checks the guessing
  // limits and the proof. kAnswered: the refusal is in `response`.
  Access Check(std::string_view slug, const json::object &body, const HttpRequest &request, HttpResponse &response,
               bool may_claim, Caller &caller);
  Access CheckMembers(std::string_view slug, std::string_view email, std::string_view machine_id,
                      std::string_view proof, const HttpRequest &request, HttpResponse &response, bool may_claim,
                      Caller &caller);
  // Drops the oldest archives beyond the quotas, never `keep`.
  void Prune(std::string_view slug, std::string_view vault, std::string_view keep);

  CloudContext &context_;
  std::mutex vault_mutex_;  // serialises claims, stores and pruning, so quotas hold between uploads
};

}  // namespace zavora::cloud
