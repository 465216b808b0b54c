#pragma once

#include "cloud/ArchiveFolder.hpp"
#include "cloud/CloudStore.hpp"
#include "cloud/GuessLimits.hpp"
#include "cloud/VerifiedSecrets.hpp"
#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "outside/Scrypt.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What every feature of the service shares: the store, the data folder's
// parts, the operator's limits and the guessing limits (counted in the
// store, so that they hold across instances). Made once by the
// server before it listens; its parts are thread-safe.
namespace zavora::cloud {

struct CloudSettings {
  std::filesystem::path data_dir;
  // Per vault: stored bytes and archives. The oldest archives are pruned
  // once a new upload is stored; an archive larger than the byte quota alone
  // is refused.
  std::uint64_t vault_bytes = 2ull << 30;
  std::int64_t vault_archives = 30;
  std::uint64_t upload_body_bytes = 512ull << 20;
  // A push carries the whole state document (several MB; more once gzip
  // is undone).
  std::uint64_t push_body_bytes = 64ull << 20;
  std::int64_t room_queue_cap = 1000;
  // Support tickets and error reports a machine may send per hour.
  std::int64_t desk_per_hour = 30;
  ScryptCost hash_cost;
  GuessRules guess_rules;
  // Behind a reverse proxy on this machine every client arrives from
  // 127.0.0.1: the limits per address then count the address the proxy
  // names last in X-Forwarded-For, for connections from loopback only.
  bool behind_proxy = false;
};

class CloudContext {
 public:
  using Clock = std::function<std::int64_t()>;  // Unix seconds

  // Creates the data folder's parts (0700). Throws FileError when it cannot.
  CloudContext(CloudStore &store, CloudSettings settings, Clock clock = {});

  CloudStore &Store() noexcept { return store_; }
  const CloudSettings &Settings() const noexcept { return settings_; }
  const ArchiveFolder &Archives() const noexcept { return archives_; }
  const std::filesystem::path &ReleasesDir() const noexcept { return releases_dir_; }
  // Archive and release bytes, wherever they live: in the store when it
  // keeps them (PostgreSQL), else files in the data folder. The writer's
  // Commit with a listing adds the archive's record once its bytes are
  // whole. Throw StoreError or FileError.
  std::unique_ptr<BlobWriter> BeginArchive(std::string_view id);
  // nullptr when the archive's bytes are missing.
  std::unique_ptr<BlobReader> OpenArchive(std::string_view id);
  // After RemoveArchive: removes the file (a store that keeps the bytes
  // removed them with the record). Never throws.
  void DropArchiveBytes(std::string_view id) noexcept;
  std::unique_ptr<BlobWriter> BeginReleaseFile(std::string_view name);
  GuessLimits &VaultGuesses() noexcept { return vault_guesses_; }
  GuessLimits &RoomGuesses() noexcept { return room_guesses_; }
  VerifiedSecrets &Verified() noexcept { return verified_; }
  // Whether `secret` matches `stored` (a SecretHash text) for `target`:
  // scrypt the first time, the remembered HMAC afterwards.
  bool SecretMatchesFor(std::string_view target, std::string_view secret, std::string_view stored);
  std::int64_t Now() const;
  // The client's address for the limits per address (see behind_proxy).
  std::string ClientAddress(const HttpRequest &request) const;

 private:
  AttemptLimiter::Clock MsClock() const;

  CloudStore &store_;
  CloudSettings settings_;
  Clock clock_;
  ArchiveFolder archives_;
  std::filesystem::path releases_dir_;
  GuessLimits vault_guesses_;
  GuessLimits room_guesses_;
  VerifiedSecrets verified_;
};

// The body as a JSON object, or nullopt after answering why not: 413 above
// `cap` bytes, 400 when it is not a JSON object. A body sent with
// "Content-Encoding: gzip" is unpacked first (up to `cap` bytes).
std::optional<json::object> ReadJsonBody(const HttpRequest &request, HttpResponse &response, std::uint64_t cap);
// ReadJsonBody's two steps, for a route that also needs the body's text (to
// store a member as it was sent): the text (loaded when it waits in a file),
// unpacked from gzip when so sent,
// or nullopt after answering 413 or 400; then the object, or nullopt after
// answering 400.
std::optional<std::string> ReadBodyText(const HttpRequest &request, HttpResponse &response, std::uint64_t cap);
std::optional<json::object> ParseJsonBody(std::string_view text, HttpResponse &response);

// 429 with "Retry-After" and a sentence naming the wait.
void SendTooMany(HttpResponse &response, std::int64_t retry_after, std::string_view what);

// A member that must be text when present: its value (trimmed), "" when
// absent, nullopt when present with another type.
std::optional<std::string> OptionalText(const json::object &body, std::string_view name);

// "2026-12-15T19:35:27Z"
std::string IsoTime(std::int64_t unix_seconds);

}  // namespace zavora::cloud
