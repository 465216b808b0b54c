#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

// Secrets that passed their slow hash lately, so that an engine pushing every
// minute does not pay scrypt each time. Only an HMAC of each secret under a
// key made at start is kept, in memory, one per target (a vault or a room);
// a restart forgets them all. A wrong secret is never remembered.
//
// Threads: any; one mutex guards the map.
namespace zavora::cloud {

class VerifiedSecrets {
 public:
  // Throws CryptoError when the random source fails.
  VerifiedSecrets();

  bool Known(std::string_view target, std::string_view secret) const;
  void Remember(std::string_view target, std::string_view secret);

 private:
  std::string Tag(std::string_view secret) const;

  std::string key_;
  mutable std::mutex mutex_;                           // guards tags_
  std::map<std::string, std::string, std::less<>> tags_;  // target -> HMAC of its secret
};

}  // namespace zavora::cloud
