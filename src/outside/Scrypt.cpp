/*
 * Derives key bytes with scrypt by fetching OpenSSL's "SCRYPT" algorithm from the default library
 * context, making a derivation context, and passing password, salt, cost and a memory limit as one
 * OSSL_PARAM array to a single EVP_KDF_derive call. The fetched algorithm and the context are
 * freed on every path by unique_ptrs. Any failure becomes a CryptoError with the oldest queued
 * OpenSSL error, and the queue is cleared.
 */
#include "outside/Scrypt.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace zavora {

namespace {

// Same shape as the private-key helper: oldest queued error, or "unknown reason" when none.
[[noreturn]] void ThrowOpenSsl(const char *what) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw CryptoError(std::string(what) + ": " + reason);
}

}  // namespace

std::string Scrypt(std::string_view secret, std::string_view salt, const ScryptCost &cost, std::size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr), EVP_KDF_free);
  if (!kdf) ThrowOpenSsl("scrypt is not available");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  if (!context) ThrowOpenSsl("scrypt context");
  // Copied into locals of the exact widths the parameters point to, since `cost` is const and the
  // parameter constructors take non-const pointers.
  std::uint64_t n = cost.n;
  std::uint32_t r = cost.r;
  std::uint32_t p = cost.p;
  // The memory bound must cover 128 * r * n (and some): OpenSSL's default of
  // 32 MiB refuses larger costs.
  std::uint64_t max_memory = 128ull * r * n * 2 + (1u << 20);
  // With the default cost (n = 16384, r = 8) the bound above is 128 * 8 * 16384 = 16 MiB, doubled
  // to 32 MiB, plus 1 MiB: 33 MiB. The octet-string parameters point at the caller's bytes, which
  // must live until the derive returns.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char *>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end()};
  // The output is sized first; the derive writes exactly `length` bytes into it.
  std::string out(length, '\0');
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char *>(out.data()), out.size(), params) != 1)
    ThrowOpenSsl("scrypt");
  return out;
}

}  // namespace zavora
