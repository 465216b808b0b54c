#include "cloud/VerifiedSecrets.hpp"

#include "outside/Crypto.hpp"

namespace zavora::cloud {

namespace {

// Beyond this many targets the oldest insertions are not tracked: the map is
// simply cleared, and the next call of each pays scrypt once more.
constexpr std::size_t kMaxTargets = 100000;

}  // namespace

VerifiedSecrets::VerifiedSecrets() : key_(RandomBytes(32)) {}

std::string VerifiedSecrets::Tag(std::string_view secret) const {
  HmacSha256Context mac(key_);
  mac.Update(secret);
  return mac.Final();
}

bool VerifiedSecrets::Known(std::string_view target, std::string_view secret) const {
  const std::string tag = Tag(secret);
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = tags_.find(target);
  return found != tags_.end() && ConstantTimeEquals(found->second, tag);
}

void VerifiedSecrets::Remember(std::string_view target, std::string_view secret) {
  std::string tag = Tag(secret);
  std::lock_guard<std::mutex> guard(mutex_);
  if (tags_.size() >= kMaxTargets) tags_.clear();
  tags_[std::string(target)] = std::move(tag);
}

}  // namespace zavora::cloud
