// The crypto of the Windows host: CNG (BCryptGenRandom, BCryptDeriveKeyPBKDF2, AES in GCM
// chaining mode).
#include <windows.h>
// After windows.h.
#include <bcrypt.h>

#include <vector>

#include "lib/host/uHostCrypto.h"

namespace {

// An NTSTATUS counts as success when it is not negative, so informational codes pass too.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// An AES-GCM key object for one call.
class TGcmKey {
 public:
  // On failure the handle that was not obtained stays null. Handle() then returns null and callers
  // give up. The destructor releases only what was opened.
  explicit TGcmKey(const uint8_t (&key)[kHostAesKeySize]) {
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&FAlgorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      FAlgorithm = nullptr;
      return;
    }
    // BCryptSetProperty takes a non-const buffer, hence the cast. The length counts the
    // terminating null character.
    auto* mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
    if (!Succeeded(
            ::BCryptSetProperty(FAlgorithm, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0)) ||
        !Succeeded(::BCryptGenerateSymmetricKey(FAlgorithm, &FKey, nullptr, 0,
                                                const_cast<PUCHAR>(key), kHostAesKeySize, 0))) {
      FKey = nullptr;
    }
  }
  // The key, made from the provider, is destroyed before the provider is closed.
  ~TGcmKey() {
    if (FKey) ::BCryptDestroyKey(FKey);
    if (FAlgorithm) ::BCryptCloseAlgorithmProvider(FAlgorithm, 0);
  }
  // Copying would close the same handles twice.
  TGcmKey(const TGcmKey&) = delete;
  TGcmKey& operator=(const TGcmKey&) = delete;
  BCRYPT_KEY_HANDLE Handle() const { return FKey; }

 private:
  BCRYPT_ALG_HANDLE FAlgorithm = nullptr;
  BCRYPT_KEY_HANDLE FKey = nullptr;
};

// The macro fills in the structure's size and version and zeroes the rest. Only pointers are
// stored, so the nonce, the additional data and the tag buffer must outlive the call that uses
// `info`. Encrypt writes the tag through pbTag, and Decrypt reads it from there.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO AuthInfo(const uint8_t (&nonce)[kHostGcmNonceSize],
                                               const void* aad, size_t aadSize, uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = kHostGcmNonceSize;
  info.pbAuthData = static_cast<PUCHAR>(const_cast<void*>(aad));
  info.cbAuthData = static_cast<ULONG>(aadSize);
  info.pbTag = tag;
  info.cbTag = kHostGcmTagSize;
  return info;
}

}  // namespace

// The size becomes a ULONG, so anything above 32 bits is refused.
bool HostRandomBytes(void* data, size_t size) {
  return size <= 0xFFFFFFFFu &&
         Succeeded(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(size),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// The HMAC flag makes the SHA-256 provider compute HMAC-SHA256. The provider is closed whatever
// the derivation's result.
bool HostPbkdf2Sha256(const void* secret, size_t secretSize, const void* salt, size_t saltSize,
                      uint32_t iterations, void* out, size_t outSize) {
  BCRYPT_ALG_HANDLE hmac = nullptr;
  if (iterations == 0 ||
      !Succeeded(::BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return false;
  }
  const bool ok = Succeeded(::BCryptDeriveKeyPBKDF2(
      hmac, static_cast<PUCHAR>(const_cast<void*>(secret)), static_cast<ULONG>(secretSize),
      static_cast<PUCHAR>(const_cast<void*>(salt)), static_cast<ULONG>(saltSize), iterations,
      static_cast<PUCHAR>(out), static_cast<ULONG>(outSize), 0));
  ::BCryptCloseAlgorithmProvider(hmac, 0);
  return ok;
}

bool HostAesGcmEncrypt(const uint8_t (&key)[kHostAesKeySize],
                       const uint8_t (&nonce)[kHostGcmNonceSize], const void* aad, size_t aadSize,
                       const void* in, size_t size, void* out, uint8_t (&tag)[kHostGcmTagSize]) {
  TGcmKey gcm(key);
  // BCryptEncrypt takes ULONG lengths, so texts above 32 bits are refused.
  if (!gcm.Handle() || size > 0xFFFFFFFFu) return false;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = AuthInfo(nonce, aad, aadSize, tag);
  // CNG does not take the same buffer for input and output in every version: a copy.
  std::vector<uint8_t> input(static_cast<const uint8_t*>(in),
                             static_cast<const uint8_t*>(in) + size);
  ULONG written = 0;
  // The call must also report exactly `size` bytes written; GCM adds no padding.
  return Succeeded(::BCryptEncrypt(gcm.Handle(), input.data(), static_cast<ULONG>(size), &info,
                                   nullptr, 0, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                   &written, 0)) &&
         written == size;
}

bool HostAesGcmDecrypt(const uint8_t (&key)[kHostAesKeySize],
                       const uint8_t (&nonce)[kHostGcmNonceSize], const void* aad, size_t aadSize,
                       const void* in, size_t size, void* out,
                       const uint8_t (&tag)[kHostGcmTagSize]) {
  TGcmKey gcm(key);
  if (!gcm.Handle() || size > 0xFFFFFFFFu) return false;
  // pbTag is non-const, so the caller's const tag is copied into a local buffer.
  uint8_t expected[kHostGcmTagSize];
  for (size_t i = 0; i < kHostGcmTagSize; ++i) expected[i] = tag[i];
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = AuthInfo(nonce, aad, aadSize, expected);
  std::vector<uint8_t> input(static_cast<const uint8_t*>(in),
                             static_cast<const uint8_t*>(in) + size);
  ULONG written = 0;
  // A tag that does not match is STATUS_AUTH_TAG_MISMATCH, a failure like any other here.
  return Succeeded(::BCryptDecrypt(gcm.Handle(), input.data(), static_cast<ULONG>(size), &info,
                                   nullptr, 0, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                   &written, 0)) &&
         written == size;
}
