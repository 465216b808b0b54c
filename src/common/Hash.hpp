#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Digests through OpenSSL. Hex output is lower case.
namespace zavora {

std::string Sha256(std::string_view bytes);  // 32 raw bytes
std::string Sha256Hex(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);
std::string HmacSha256(std::string_view key, std::string_view bytes);  // 32 raw bytes
std::string HexEncode(std::string_view bytes);
// Hex digits of either case to bytes; nullopt for an odd length or any other
// character.
std::optional<std::string> HexDecode(std::string_view text);
// SHA-256 over bytes that arrive in pieces (a file read in blocks).
class Sha256Stream {
 public:
  // Throws std::runtime_error when the digest cannot be set up.
  Sha256Stream();
  Sha256Stream(Sha256Stream &&) noexcept = default;
  Sha256Stream &operator=(Sha256Stream &&) noexcept = default;
  ~Sha256Stream();
  // Throws std::runtime_error on error.
  void Update(std::string_view bytes);
  // The digest of everything given, as 64 lower-case hex digits; the object
  // is spent afterwards. Throws std::runtime_error on error.
  std::string FinishHex();

 private:
  struct Context;
  struct ContextDeleter {
    void operator()(Context *context) const noexcept;
  };
  std::unique_ptr<Context, ContextDeleter> context_;
};

// Bytes from the operating system's cryptographic random source. Throws
// std::runtime_error when the source fails.
std::string RandomBytes(std::size_t count);
// Comparison whose time does not depend on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

}  // namespace zavora
