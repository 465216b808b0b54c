/*
 * Serves a vault's backup routes: upload, status, download and delete. Each request names a vault
 * under a slug by its lowered e-mail, or by its machine id when the e-mail is empty, and proves
 * access with a 64-hex-digit proof. CheckMembers compares that proof with the stored hash under
 * per-target guess limits, and claims an unknown vault only for uploads. Uploads flow through
 * UploadStream and an UploadDecoder into a BlobWriter, are committed with their record, and then
 * Prune trims older archives to the count and byte quotas. Downloads send JSON around Base64 that
 * DownloadStream encodes as it goes, and commits and deletes take vault_mutex_.
 */
#include "cloud/VaultRoutes.hpp"

#include "cloud/SecretHash.hpp"
#include "cloud/UploadDecoder.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "outside/Base64.hpp"

#include <memory>
#include <set>

namespace zavora::cloud {

namespace {

constexpr std::string_view kNeedProof =
    "Enter your Backup Password (at least 4 characters) to open your Remote Cloud backups.";
constexpr std::string_view kWrongProof = "The Backup Password does not match this Remote Cloud vault.";
constexpr std::string_view kTooManyGuesses = "Too many wrong Backup Passwords for this vault.";
constexpr std::string_view kNoVaultName = "An e-mail address or a machine id is needed to name the vault.";
constexpr std::string_view kNameTooLong = "The e-mail address or machine id is too long.";
constexpr std::string_view kBadId = "That backup id is not valid.";
constexpr std::string_view kNotFound = "That backup was not found in this vault.";
constexpr std::string_view kNoArchive = "The upload holds no backup_base64.";
constexpr std::string_view kEmptyArchive = "The backup is empty.";
constexpr std::string_view kUploadTooLarge = "The backup is larger than this service accepts.";
constexpr std::string_view kCannotStore = "The service could not store the backup right now. Try again later.";
constexpr std::string_view kArchiveGone = "That backup's file is missing on the service.";

// Checked in bytes, after the e-mail is lowered or the machine id is taken.
constexpr std::size_t kMaxVaultName = 254;
// Upload cuts a body already held in memory into pieces of this size, so it follows the same path
// as a streamed body.
constexpr std::size_t kFeedPiece = 64 * 1024;
// Raw bytes read per step of a download: a multiple of 3, so each step's
// Base64 has no padding until the end.
constexpr std::size_t kDownloadStep = 48 * 1024;

// Exactly 64 hex digits, in either case; CheckMembers lowers the proof after this test.
bool IsProof(std::string_view proof) noexcept {
  if (proof.size() != 64) return false;
  for (char c : proof)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string TargetKey(std::string_view slug, std::string_view vault) {
  return std::string(slug) + "|" + std::string(vault);
}

// Used for Status's list and as the head of a download answer.
json::object ArchiveJson(const ArchiveRecord &archive) {
  return json::object{{"id", archive.id},
                      {"filename", archive.filename},
                      {"device_name", archive.device_name},
                      {"app_version", archive.app_version},
                      {"size", archive.size},
                      {"uploaded_at", IsoTime(archive.uploaded_at)}};
}

// A download answer made as it is sent: the JSON around the archive's Base64,
// which is encoded from the stored bytes a step at a time, so an archive of
// any size costs a few buffers.
class DownloadStream {
 public:
  // pending_ starts as the JSON head, so the first reads send it before any Base64.
  DownloadStream(std::unique_ptr<BlobReader> bytes, std::string prefix)
      : bytes_(std::move(bytes)), pending_(std::move(prefix)) {}

  // Refills until there is something to send. An empty refill, such as the step that only meets
  // the file's end, just loops again. kBodyEnd comes only after the closing "\"}" has been sent.
  long Read(char *buf, std::size_t max) {
    while (pending_.size() - offset_ == 0) {
      if (done_) return kBodyEnd;
      Refill();
    }
    std::size_t n = std::min(max, pending_.size() - offset_);
    std::copy_n(pending_.data() + offset_, n, buf);
    offset_ += n;
    return long(n);
  }

 private:
  // Fills a step in a loop because a read may return fewer bytes than asked, and a zero read marks
  // the end. A 100 KiB file goes out as 48, 48 and 4 KiB, with any padding in that last step, and
  // the next call adds "\"}".
  void Refill() {
    pending_.clear();
    offset_ = 0;
    if (file_done_) {
      pending_ = "\"}";
      done_ = true;
      return;
    }
    std::string raw(kDownloadStep, '\0');
    std::size_t filled = 0;
    while (filled < raw.size()) {
      std::size_t n = bytes_->Read(raw.data() + filled, raw.size() - filled);
      if (n == 0) {
        file_done_ = true;
        break;
      }
      filled += n;
    }
    raw.resize(filled);
    AppendBase64(pending_, raw);
  }

  std::unique_ptr<BlobReader> bytes_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool file_done_ = false;
  bool done_ = false;
};

}  // namespace

// Checks run in this order: vault name, its length, proof format, guess wait, lookup or claim,
// comparison, then recording a failure. kAnswered means the response is already written, while
// kGranted and kNoVault leave it untouched.
VaultRoutes::Access VaultRoutes::CheckMembers(std::string_view slug, std::string_view email,
                                              std::string_view machine_id, std::string_view proof,
                                              const HttpRequest &request, HttpResponse &response, bool may_claim,
                                              Caller &caller) {
  caller.vault = LowerAscii(email);
  if (caller.vault.empty()) caller.vault = std::string(machine_id);
  if (caller.vault.empty()) {
    SendError(response, 400, kNoVaultName);
    return Access::kAnswered;
  }
  if (caller.vault.size() > kMaxVaultName) {
    SendError(response, 400, kNameTooLong);
    return Access::kAnswered;
  }
  // A malformed proof is answered before the guess limits are consulted, so it does not count as a
  // guess.
  if (!IsProof(proof)) {
    SendError(response, 401, kNeedProof);
    return Access::kAnswered;
  }
  caller.proof = LowerAscii(proof);
  const std::string target = TargetKey(slug, caller.vault);
  GuessLimits &limits = context_.VaultGuesses();
  // A target or address already blocked gets its wait before any store lookup or hash comparison.
  if (std::int64_t wait = limits.RetryAfter(target, context_.ClientAddress(request)); wait > 0) {
    SendTooMany(response, wait, kTooManyGuesses);
    return Access::kAnswered;
  }
  std::optional<VaultRecord> vault = context_.Store().FindVault(slug, caller.vault);
  // The first upload to an unknown vault stores this proof's hash and is granted without a
  // comparison.
  if (!vault && may_claim) {
    VaultRecord claim{std::string(slug), caller.vault, HashSecret(caller.proof, context_.Settings().hash_cost),
                      context_.Now()};
    if (context_.Store().ClaimVault(claim)) return Access::kGranted;
    vault = context_.Store().FindVault(slug, caller.vault);  // claimed meanwhile by another call
  }
  // No response is written here. Status then lists nothing and Download and Delete answer not
  // found, the same as for a vault with no such archive.
  if (!vault) return Access::kNoVault;
  if (context_.SecretMatchesFor(target, caller.proof, vault->proof_hash)) {
    limits.Succeeded(target);
    return Access::kGranted;
  }
  // A failure that reaches the limit is answered with its wait instead of 403.
  if (std::int64_t wait = limits.Failed(target, context_.ClientAddress(request)); wait > 0) {
    SendTooMany(response, wait, kTooManyGuesses);
    return Access::kAnswered;
  }
  SendError(response, 403, kWrongProof);
  return Access::kAnswered;
}

// Each of the three members must come back from OptionalText as a value; the first that does not
// is named in a 400.
VaultRoutes::Access VaultRoutes::Check(std::string_view slug, const json::object &body, const HttpRequest &request,
                                       HttpResponse &response, bool may_claim, Caller &caller) {
  std::optional<std::string> email = OptionalText(body, "email");
  std::optional<std::string> machine_id = OptionalText(body, "machine_id");
  std::optional<std::string> proof = OptionalText(body, "vault_proof");
  for (auto [name, value] : {std::pair{"email", &email}, {"machine_id", &machine_id}, {"vault_proof", &proof}}) {
    if (!*value) {
      SendError(response, 400, std::string("The member ") + name + " must be a text.");
      return Access::kAnswered;
    }
  }
  return CheckMembers(slug, *email, *machine_id, *proof, request, response, may_claim, caller);
}

// One upload, decoded into its archive as the body arrives. The proof is
// checked as soon as the members before the archive are in (the engine sends
// them first), so a wrong one keeps no byte; otherwise, and for a vault not
// yet claimed, it is checked once the body is whole. Nothing is listed
// before the archive's bytes are committed, and the writer's destructor
// drops whatever an unfinished upload wrote.
class VaultRoutes::UploadStream : public BodyConsumer {
 public:
  // The archive id is fixed before any byte arrives. The copied head's body is emptied, so only
  // the line and headers are kept for the limits.
  UploadStream(VaultRoutes &routes, std::string_view slug, const HttpRequest &head)
      : routes_(routes),
        slug_(slug),
        head_(head),
        id_(NewArchiveId()),
        decoder_("backup_base64", [this](std::string_view bytes) { Write(bytes); }) {
    head_.body.clear();
    head_.spooled_body.reset();
    decoder_.OnBase64Start([this] { return CheckBeforeArchive(); });
  }

  // Once a piece is refused, later pieces are dropped without reaching the decoder.
  bool Take(std::string_view piece) override {
    if (!readable_) return false;
    readable_ = decoder_.Feed(piece);
    return readable_;
  }

  void Finish(const HttpRequest &, HttpResponse &response) override;

 private:
  // The writer is opened with the first decoded byte. StoreUnavailable is flagged so Finish
  // rethrows it rather than answering 400 or 500, and the rethrow lets the decoder record a sink
  // failure.
  void Write(std::string_view bytes) {
    try {
      if (!file_) file_ = routes_.context_.BeginArchive(id_);
      file_->Write(bytes);
    } catch (const StoreUnavailable &) {
      store_away_ = true;
      throw;
    }
  }
  // The member `name` when it arrived as a text (trimmed).
  std::optional<std::string> SentText(std::string_view name) const {
    auto type = decoder_.Types().find(name);
    if (type == decoder_.Types().end() || type->second != "string") return std::nullopt;
    return Trim(decoder_.Texts().find(name)->second);
  }
  bool CheckBeforeArchive();

  VaultRoutes &routes_;
  std::string slug_;
  HttpRequest head_;  // line and headers only: the limits' address
  std::string id_;
  UploadDecoder decoder_;
  // Made with the first decoded byte: on PostgreSQL it holds a connection
  // and a transaction until Commit lists the archive with its last chunk.
  std::unique_ptr<BlobWriter> file_;
  bool readable_ = true;  // every piece so far was sound
  bool store_away_ = false;  // the database went away under a write
  std::optional<HttpResponse> refusal_;  // the proof check's answer before the archive
};

// True lets the read go on and false stops it with refusal_ set. With may_claim false, an unknown
// vault gives kNoVault and carries on, so claiming waits for Finish.
bool VaultRoutes::UploadStream::CheckBeforeArchive() {
  // Only a vault that is named by members already sent, each of the right
  // type, and that exists already: anything else is decided once the body
  // is whole, in the order Finish checks it.
  for (const char *name : {"email", "machine_id", "vault_proof"}) {
    auto type = decoder_.Types().find(name);
    if (type != decoder_.Types().end() && type->second != "string") return true;
  }
  std::optional<std::string> email = SentText("email");
  std::optional<std::string> machine_id = SentText("machine_id");
  std::optional<std::string> proof = SentText("vault_proof");
  // Needs the e-mail and the proof, and, when the e-mail is empty, a machine id as well.
  if (!email || !proof || (email->empty() && !machine_id)) return true;
  HttpResponse answer;
  Caller caller;
  // Only an answered check stops the upload: a bad name or proof, a wait, or a wrong proof, which
  // is also counted as a guess here.
  if (routes_.CheckMembers(slug_, *email, machine_id.value_or(""), *proof, head_, answer, false, caller) !=
      Access::kAnswered)
    return true;
  refusal_ = std::move(answer);
  return false;
}

void VaultRoutes::UploadStream::Finish(const HttpRequest &, HttpResponse &response) {
  // Set before the first byte was decoded, so no writer was opened.
  if (refusal_) {
    response = std::move(*refusal_);
    return;
  }
  // A stopped read also leaves readable_ false, but refusal_ was already answered above.
  if (!readable_ || !decoder_.Finish()) {
    if (store_away_) throw StoreUnavailable("The database went away during an upload.");
    if (decoder_.SinkFailed()) return SendError(response, 500, kCannotStore);
    return SendError(response, 400, decoder_.Error());
  }
  const CloudSettings &settings = routes_.context_.Settings();
  std::map<std::string, std::string, std::less<>> members;
  // Each member must be a text, null or absent; null and absent both read as "".
  for (const char *name : {"email", "machine_id", "vault_proof", "filename", "device_name", "app_version"}) {
    auto type = decoder_.Types().find(name);
    if (type != decoder_.Types().end() && type->second != "string" && type->second != "null")
      return SendError(response, 400, std::string("The member ") + name + " must be a text.");
    members[name] = SentText(name).value_or("");
  }
  if (!decoder_.SawBase64Member()) return SendError(response, 400, kNoArchive);
  // No writer means the sink never got a byte.
  if (decoder_.DecodedBytes() == 0 || !file_) return SendError(response, 400, kEmptyArchive);
  // The quota is in bytes and the message in MB: 104857600 >> 20 gives 100.
  if (decoder_.DecodedBytes() > settings.vault_bytes)
    return SendError(response, 413,
                     "This backup is larger than the vault's quota of " +
                         std::to_string(settings.vault_bytes >> 20) + " MB.");

  CloudContext &context = routes_.context_;
  // Held across the check or claim, the commit and the prune, so uploads and deletes on this
  // service run one at a time from here.
  std::lock_guard<std::mutex> guard(routes_.vault_mutex_);
  Caller caller;
  // With may_claim true, the first upload to a vault claims it. Any result but kGranted returns
  // with CheckMembers's answer.
  if (routes_.CheckMembers(slug_, members["email"], members["machine_id"], members["vault_proof"], head_, response,
                           true, caller) != Access::kGranted)
    return;
  ArchiveRecord archive;
  archive.id = id_;
  archive.slug = slug_;
  archive.vault = caller.vault;
  // Each text is cut to a byte length and then passed through ToValidUtf8.
  archive.filename = ToValidUtf8(members["filename"].substr(0, 255));
  if (archive.filename.empty()) archive.filename = id_ + ".zvrbkp";
  archive.device_name = ToValidUtf8(members["device_name"].substr(0, 255));
  archive.app_version = ToValidUtf8(members["app_version"].substr(0, 64));
  archive.size = std::int64_t(decoder_.DecodedBytes());
  archive.uploaded_at = context.Now();
  file_->Commit(&archive);
  // The new archive is safe: older ones beyond the quotas may go now.
  routes_.Prune(slug_, caller.vault, id_);
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"backup_id", id_}}));
}

// For a body that is read as it arrives: the caller feeds pieces through Take and then calls
// Finish.
std::unique_ptr<BodyConsumer> VaultRoutes::BeginUpload(std::string_view slug, const HttpRequest &head) {
  return std::make_unique<UploadStream>(*this, slug, head);
}

// The size limit is checked first. Feeding stops at the first refused piece, and Finish gives the
// answer; a 150 KiB body goes in as 64, 64 and 22 KiB.
void VaultRoutes::Upload(std::string_view slug, const HttpRequest &request, HttpResponse &response) {
  if (request.body.size() > context_.Settings().upload_body_bytes) return SendError(response, 413, kUploadTooLarge);
  UploadStream stream(*this, slug, request);
  std::string_view body = request.body;
  for (std::size_t at = 0; at < body.size() && stream.Take(body.substr(at, kFeedPiece)); at += kFeedPiece) {
  }
  stream.Finish(request, response);
}

// Walks the archives from newest to oldest, adding up the count and bytes. An archive that takes
// either total over its quota is removed, unless it is `keep`, and leaves the totals. With a limit
// of 3 and 5 archives, the 4th and then the 5th are removed.
void VaultRoutes::Prune(std::string_view slug, std::string_view vault, std::string_view keep) {
  const CloudSettings &settings = context_.Settings();
  std::vector<ArchiveRecord> archives = context_.Store().Archives(slug, vault);  // newest first
  std::uint64_t bytes = 0;
  std::int64_t count = 0;
  for (const ArchiveRecord &archive : archives) {
    bytes += std::uint64_t(archive.size);
    ++count;
    bool over = count > settings.vault_archives || bytes > settings.vault_bytes;
    // Bytes are dropped and the totals lowered only when the record was actually removed.
    if (over && archive.id != keep && context_.Store().RemoveArchive(slug, vault, archive.id)) {
      context_.DropArchiveBytes(archive.id);
      bytes -= std::uint64_t(archive.size);
      --count;
    }
  }
}

// kNoVault answers ok with an empty list, just like a vault that holds no backups.
void VaultRoutes::Status(std::string_view slug, const HttpRequest &request, HttpResponse &response) {
  std::optional<json::object> body = ReadJsonBody(request, response, 64 * 1024);
  if (!body) return;
  Caller caller;
  Access access = Check(slug, *body, request, response, false, caller);
  if (access == Access::kAnswered) return;
  json::array backups;
  if (access == Access::kGranted)
    for (const ArchiveRecord &archive : context_.Store().Archives(slug, caller.vault))
      backups.push_back(ArchiveJson(archive));
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"backups", std::move(backups)}}));
}

// The id is decoded and validated before the body is read, so a bad id costs no proof check.
void VaultRoutes::Download(std::string_view slug, std::string_view raw_id, const HttpRequest &request,
                           HttpResponse &response) {
  const std::string id = UrlDecode(raw_id);
  if (!IsArchiveId(id)) return SendError(response, 400, kBadId);
  std::optional<json::object> body = ReadJsonBody(request, response, 64 * 1024);
  if (!body) return;
  Caller caller;
  Access access = Check(slug, *body, request, response, false, caller);
  if (access == Access::kAnswered) return;
  std::optional<ArchiveRecord> archive;
  if (access == Access::kGranted) archive = context_.Store().FindArchive(slug, caller.vault, id);
  if (!archive) return SendError(response, 404, kNotFound);
  std::unique_ptr<BlobReader> bytes = context_.OpenArchive(id);
  // The record is listed but its bytes cannot be opened.
  if (!bytes) return SendError(response, 500, kArchiveGone);

  json::object head = ArchiveJson(*archive);
  head.emplace("ok", true);
  // The head ends with "}", which is dropped so the backup_base64 member can be spliced in.
  // DownloadStream closes it with "\"}".
  std::string prefix = ToJson(head);
  prefix.pop_back();  // the closing brace: the archive's member follows
  prefix += ",\"backup_base64\":\"";
  // Sets the 200 answer; SendStream then supplies the body.
  SendJson(response, 200, "");
  // Shared so the copy held by the stream callback keeps it alive for as long as the response
  // reads from it.
  auto stream = std::make_shared<DownloadStream>(std::move(bytes), std::move(prefix));
  response.SendStream([stream](char *buf, std::size_t max) { return stream->Read(buf, max); });
}

void VaultRoutes::Delete(std::string_view slug, std::string_view raw_id, const HttpRequest &request,
                         HttpResponse &response) {
  const std::string id = UrlDecode(raw_id);
  if (!IsArchiveId(id)) return SendError(response, 400, kBadId);
  std::optional<json::object> body = ReadJsonBody(request, response, 64 * 1024);
  if (!body) return;
  // Held across the check and the removal, so a delete cannot run between an upload's commit and
  // its prune.
  std::lock_guard<std::mutex> guard(vault_mutex_);
  Caller caller;
  Access access = Check(slug, *body, request, response, false, caller);
  if (access == Access::kAnswered) return;
  // The stored bytes are dropped only after the record is removed.
  if (access != Access::kGranted || !context_.Store().RemoveArchive(slug, caller.vault, id))
    return SendError(response, 404, kNotFound);
  context_.DropArchiveBytes(id);
  SendJson(response, 200, "{\"ok\":true}");
}

}  // namespace zavora::cloud
