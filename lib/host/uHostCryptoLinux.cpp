// The crypto of the Linux host: OpenSSL's libcrypto (EVP AES-256-GCM, PKCS5_PBKDF2_HMAC,
// RAND_bytes).
#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lib/host/uHostCrypto.h"

namespace {

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The unique_ptr frees the context on every return path, including early failures.
TCipherContext NewContext() { return TCipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

}  // namespace

// RAND_bytes takes an int, so larger sizes are refused rather than truncated.
bool HostRandomBytes(void* data, size_t size) {
  return size <= INT_MAX &&
         RAND_bytes(static_cast<unsigned char*>(data), static_cast<int>(size)) == 1;
}

bool HostPbkdf2Sha256(const void* secret, size_t secretSize, const void* salt, size_t saltSize,
                      uint32_t iterations, void* out, size_t outSize) {
  // Every length becomes an int for OpenSSL and is refused above INT_MAX. Zero iterations are
  // refused, as in the Windows version.
  if (secretSize > INT_MAX || saltSize > INT_MAX || outSize > INT_MAX || iterations == 0 ||
      iterations > INT_MAX) {
    return false;
  }
  return PKCS5_PBKDF2_HMAC(static_cast<const char*>(secret), static_cast<int>(secretSize),
                           static_cast<const unsigned char*>(salt), static_cast<int>(saltSize),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outSize),
                           static_cast<unsigned char*>(out)) == 1;
}

bool HostAesGcmEncrypt(const uint8_t (&key)[kHostAesKeySize],
                       const uint8_t (&nonce)[kHostGcmNonceSize], const void* aad, size_t aadSize,
                       const void* in, size_t size, void* out, uint8_t (&tag)[kHostGcmTagSize]) {
  TCipherContext context = NewContext();
  int length = 0;
  // Sizes are checked before the casts to int below.
  if (!context || size > INT_MAX || aadSize > INT_MAX ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1) {
    return false;
  }
  // Additional data goes in with a null output, so it is authenticated but produces no ciphertext.
  // An empty one is skipped.
  if (aadSize > 0 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, static_cast<const unsigned char*>(aad),
                        static_cast<int>(aadSize)) != 1) {
    return false;
  }
  // GCM is a stream mode, so this update writes exactly `size` bytes to out. An empty text is
  // skipped.
  if (size > 0 &&
      EVP_EncryptUpdate(context.get(), static_cast<unsigned char*>(out), &length,
                        static_cast<const unsigned char*>(in), static_cast<int>(size)) != 1) {
    return false;
  }
  // Final writes no bytes for GCM but takes a buffer. The tag can only be read after it.
  unsigned char rest[16];
  return EVP_EncryptFinal_ex(context.get(), rest, &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kHostGcmTagSize, tag) == 1;
}

bool HostAesGcmDecrypt(const uint8_t (&key)[kHostAesKeySize],
                       const uint8_t (&nonce)[kHostGcmNonceSize], const void* aad, size_t aadSize,
                       const void* in, size_t size, void* out,
                       const uint8_t (&tag)[kHostGcmTagSize]) {
  TCipherContext context = NewContext();
  int length = 0;
  if (!context || size > INT_MAX || aadSize > INT_MAX ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1) {
    return false;
  }
  if (aadSize > 0 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, static_cast<const unsigned char*>(aad),
                        static_cast<int>(aadSize)) != 1) {
    return false;
  }
  if (size > 0 &&
      EVP_DecryptUpdate(context.get(), static_cast<unsigned char*>(out), &length,
                        static_cast<const unsigned char*>(in), static_cast<int>(size)) != 1) {
    return false;
  }
  // The tag is copied because the ctrl call takes a non-const pointer.
  uint8_t expected[kHostGcmTagSize];
  for (size_t i = 0; i < kHostGcmTagSize; ++i) expected[i] = tag[i];
  unsigned char rest[16];
  // The expected tag must be set before DecryptFinal_ex, which compares it. A mismatch makes Final
  // return something other than 1.
  return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kHostGcmTagSize, expected) == 1 &&
         EVP_DecryptFinal_ex(context.get(), rest, &length) == 1;
}
