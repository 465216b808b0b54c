// The Windows form of outside/RsaPublicKey.hpp: the PEM text decoded by
// CryptoAPI (crypt32), the key and the check by CNG. The key type that the
// header names after OpenSSL's holds the CNG key here.
#include "outside/RsaPublicKey.hpp"

#include "common/Log.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <string>

// Holds the CNG key handle and the modulus length in bits; bits stays 0 until FromPem reads it
// from the key's encoding, and FromPem refuses a key whose bits stay 0.
struct evp_pkey_st {
  BCRYPT_KEY_HANDLE key = nullptr;
  int bits = 0;
};

namespace zavora {

namespace {

// Gets the DER bytes from PEM text in two calls: the first asks for the size, the second fills a
// buffer of that size, which is then cut to what was written. Either failure throws.
std::string Decoded(std::string_view pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr))
    throw CryptoError("The text holds no public key.");
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE *>(der.data()), &size, nullptr, nullptr))
    throw CryptoError("The text holds no public key.");
  der.resize(size);
  return der;
}

}  // namespace

// Destroys the CNG key only when the import set it, then frees the holder, so a holder refused
// halfway through FromPem is released whole.
void RsaPublicKey::Deleter::operator()(evp_pkey_st *key) const noexcept {
  if (key && key->key) BCryptDestroyKey(key->key);
  delete key;
}

RsaPublicKey::~RsaPublicKey() = default;

// Only the SubjectPublicKeyInfo form is taken; text without this marker is refused before any
// decoding.
RsaPublicKey RsaPublicKey::FromPem(std::string_view pem) {
  if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos)
    throw CryptoError("The text holds no public key.");
  const std::string der = Decoded(pem);
  CERT_PUBLIC_KEY_INFO *info = nullptr;
  DWORD info_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE *>(der.data()),
                           DWORD(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &info_size))
    throw CryptoError("The text holds no public key.");
  // rsaEncryption only: RSA-PSS keys cannot verify PKCS#1 v1.5 signatures.
  const bool rsa = info->Algorithm.pszObjId && std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) == 0;
  // The holder exists even when the key is not RSA, so every path below ends with it owned by the
  // returned or thrown-away key.
  auto *owner = new evp_pkey_st;
  BOOL imported = rsa && CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &owner->key);
  // The modulus length, from the key's own encoding (CryptoAPI's public key
  // blob: a header, then RSAPUBKEY with the bit length).
  if (imported) {
    BYTE *blob = nullptr;
    DWORD blob_size = 0;
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info->PublicKey.pbData, info->PublicKey.cbData,
                            CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blob_size)) {
      if (blob_size >= sizeof(BLOBHEADER) + sizeof(RSAPUBKEY))
        owner->bits = int(reinterpret_cast<const RSAPUBKEY *>(blob + sizeof(BLOBHEADER))->bitlen);
      LocalFree(blob);
    }
  }
  // The decoded info was allocated by the call itself (CRYPT_DECODE_ALLOC_FLAG), and nothing below
  // needs it.
  LocalFree(info);
  // Wrapped before the checks, so a throw below releases the key handle and the holder through the
  // Deleter.
  RsaPublicKey key(owner);
  if (!rsa) throw CryptoError("The public key is not an RSA key.");
  if (!imported || owner->bits <= 0) throw CryptoError("The public key could not be read.");
  return key;
}

int RsaPublicKey::Bits() const noexcept { return key_ ? key_->bits : 0; }

// Bits rounded up to whole bytes: 2048 bits give 256, and 2047 also give 256.
std::size_t RsaPublicKey::SignatureBytes() const noexcept { return key_ ? std::size_t(key_->bits + 7) / 8 : 0; }

bool RsaPublicKey::VerifySha256(std::string_view message, std::string_view signature) const noexcept {
  if (!key_ || signature.size() != SignatureBytes() || signature.empty()) return false;
  try {
    // CNG verifies a digest, not the message; the padding info names SHA-256 so the digest's
    // algorithm is checked too.
    std::string digest = Sha256(message);
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return BCRYPT_SUCCESS(BCryptVerifySignature(key_->key, &padding, reinterpret_cast<PUCHAR>(digest.data()),
                                                ULONG(digest.size()),
                                                reinterpret_cast<PUCHAR>(const_cast<char *>(signature.data())),
                                                ULONG(signature.size()), BCRYPT_PAD_PKCS1));
  } catch (...) {
    // Anything thrown, from hashing for one, becomes a plain no, as the noexcept signature
    // requires.
    LogCurrentException(LogLevel::kWarning, "crypto", "Verifying a signature; taken as not verified");
    return false;
  }
}

}  // namespace zavora
