// Ciphers of the general library, on nettle.
//
// "AES256" is AES-256 in GCM mode with a 32-byte key. The output is a random
// 12-byte nonce, the ciphertext (as long as the input) and a 16-byte tag, so
// a changed byte, a cut text or another key fails to decrypt. Output buffers
// are the library's: release them with QCY_Free.
#pragma once

#include <cstddef>

enum : int {
  QCY_OK = 0,
  QCY_BAD_ARGUMENT = 1,   // null pointer, empty key or unknown algorithm
  QCY_BAD_KEY = 2,        // key length not the algorithm's
  QCY_NO_MEMORY = 3,
  QCY_NOT_DECRYPTED = 4,  // text too short, changed, or another key
};

enum : size_t {
  QCY_AES256_KEY_SIZE = 32,
  QCY_GCM_NONCE_SIZE = 12,
  QCY_GCM_TAG_SIZE = 16,
};

// Encrypts `length` bytes of `text` with `algorithm` ("AES256" only).
[[nodiscard]] int QCY_Encrypt2(const void* text, size_t length, unsigned char** output,
                               size_t* outputLength, const char* algorithm,
                               const unsigned char* key, size_t keyLength);

// Decrypts what QCY_Encrypt2 wrote with a 32-byte key. The output is
// terminated by an extra 0 byte that *outputLength does not count.
[[nodiscard]] int QCY_Decrypt2(const unsigned char* data, size_t length, unsigned char** output,
                               size_t* outputLength, const unsigned char* key, size_t keyLength);

// Releases an output of QCY_Encrypt2 or QCY_Decrypt2; null is ignored.
void QCY_Free(void* buffer);
