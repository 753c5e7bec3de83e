// Authenticated encryption and key derivation of the host's crypto library: CNG (bcrypt.dll)
// on Windows, OpenSSL's libcrypto on Linux. Not modelled by the Sim. Any thread. One
// implementation per host: uHostCryptoLinux.cpp, uHostCryptoWin32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHostAesKeySize = 32;  // AES-256
constexpr size_t kHostGcmNonceSize = 12;
constexpr size_t kHostGcmTagSize = 16;

// Fills the bytes from the host's cryptographic random source. False on failure.
bool HostRandomBytes(void* data, size_t size);

// PBKDF2 with HMAC-SHA256: outSize bytes derived from the secret and the salt. False on failure.
bool HostPbkdf2Sha256(const void* secret, size_t secretSize, const void* salt, size_t saltSize,
                      uint32_t iterations, void* out, size_t outSize);

// AES-256-GCM over size bytes (in and out may be the same buffer, or distinct of the same size),
// with the additional data authenticated but not encrypted. Encrypt writes the tag; Decrypt
// checks it and returns false, with out's content unspecified, when the key, the nonce, the
// additional data or a byte of the text or tag is not what was encrypted.
bool HostAesGcmEncrypt(const uint8_t (&key)[kHostAesKeySize],
                       const uint8_t (&nonce)[kHostGcmNonceSize], const void* aad, size_t aadSize,
                       const void* in, size_t size, void* out, uint8_t (&tag)[kHostGcmTagSize]);
bool HostAesGcmDecrypt(const uint8_t (&key)[kHostAesKeySize],
                       const uint8_t (&nonce)[kHostGcmNonceSize], const void* aad, size_t aadSize,
                       const void* in, size_t size, void* out,
                       const uint8_t (&tag)[kHostGcmTagSize]);
