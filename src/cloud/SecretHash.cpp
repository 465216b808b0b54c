/*
 * Turns a secret into a scrypt record that names its own cost and salt, and checks a secret
 * against such a record. HashSecret draws a fresh salt, derives 32 bytes and joins scheme, log2 n,
 * r, p, salt hex and hash hex with '$'. SecretMatches splits a record, refuses any field out of
 * form or above the cost caps before scrypt runs, then compares the derived bytes in constant
 * time.
 */
#include "cloud/SecretHash.hpp"

#include "common/Hex.hpp"
#include "common/Text.hpp"

#include <bit>

namespace zavora::cloud {

namespace {

constexpr std::string_view kScheme = "scrypt";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Costs a stored text may name: a damaged or hostile record must not make a
// check take gigabytes.
constexpr int kMaxLogN = 20;
constexpr std::int64_t kMaxR = 16;
constexpr std::int64_t kMaxP = 4;

}  // namespace

std::string HashSecret(std::string_view secret, const ScryptCost &cost) {
  std::string salt = RandomBytes(kSaltBytes);
  std::string hash = Scrypt(secret, salt, cost, kHashBytes);
  // countr_zero gives log2 of a power-of-two n, so n = 16384 is written as 14 and SecretMatches
  // rebuilds it as 1 << 14.
  return std::string(kScheme) + "$" + std::to_string(std::countr_zero(cost.n)) + "$" + std::to_string(cost.r) + "$" +
         std::to_string(cost.p) + "$" + HexEncode(salt) + "$" + HexEncode(hash);
}

bool SecretMatches(std::string_view secret, std::string_view stored) {
  std::vector<std::string> parts = Split(stored, '$');
  if (parts.size() != 6 || parts[0] != kScheme) return false;
  auto log_n = ParseInt(parts[1]);
  auto r = ParseInt(parts[2]);
  auto p = ParseInt(parts[3]);
  std::optional<std::string> salt = HexDecode(parts[4]);
  std::optional<std::string> hash = HexDecode(parts[5]);
  // The caps are checked before any scrypt work, so a record naming log n 30 or r 64 is refused at
  // once instead of being run.
  if (!log_n || !r || !p || !salt || !hash || *log_n < 1 || *log_n > kMaxLogN || *r < 1 || *r > kMaxR || *p < 1 ||
      *p > kMaxP || hash->size() != kHashBytes)
    return false;
  ScryptCost cost{std::uint64_t(1) << *log_n, std::uint32_t(*r), std::uint32_t(*p)};
  return ConstantTimeEquals(Scrypt(secret, *salt, cost, kHashBytes), *hash);
}

}  // namespace zavora::cloud
