// Ciphers of the general library, on nettle.
//
// "AES256" is AES-256 in GCM mode with a 32-byte key (binary output, below).
// "DES" is DES-CBC with an 8-byte key; its output is the tagged text
// "{DES:none:a}" + base64(8-byte IV + ciphertext, PKCS#7 padded), which
// QCY_Decrypt2 recognises by its tag.
// QCY_Encrypt/QCY_Decrypt give and take the stored form
// "{AES256:keyfile:a}" + base64(16-byte IV + AES-256-CBC, PKCS#7 padded),
// keyed by "default.key" in the folder KEYFILE_DIR (32 random bytes, made
// with mode 0600 on first use).
//
// "AES256" of QCY_Encrypt2: The output is a random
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
  QCY_NO_KEYFILE = 5,     // KEYFILE_DIR unset, or its key file unusable
};

enum : size_t {
  QCY_AES256_KEY_SIZE = 32,
  QCY_GCM_NONCE_SIZE = 12,
  QCY_GCM_TAG_SIZE = 16,
  QCY_DES_KEY_SIZE = 8,
};

// Tags of the two text forms.
#define QCY_DES_TAG "{DES:none:a}"
#define QCY_AES256_TAG "{AES256:keyfile:a}"

// Encrypts `length` bytes of `text` with `algorithm` ("AES256" or "DES").
[[nodiscard]] int QCY_Encrypt2(const void* text, size_t length, unsigned char** output,
                               size_t* outputLength, const char* algorithm,
                               const unsigned char* key, size_t keyLength);

// Decrypts what QCY_Encrypt2 wrote: a text that begins with the DES tag
// with an 8-byte key, anything else as AES256 with a 32-byte key. The output
// is terminated by an extra 0 byte that *outputLength does not count.
[[nodiscard]] int QCY_Decrypt2(const unsigned char* data, size_t length, unsigned char** output,
                               size_t* outputLength, const unsigned char* key, size_t keyLength);

// Encrypts into the stored form with the default key file; `keyName` and
// `keyFile` name it and must be "default" (or null).
[[nodiscard]] int QCY_Encrypt(const void* text, size_t length, unsigned char** output,
                              size_t* outputLength, const char* keyName = "default",
                              const char* keyFile = "default");

// Decrypts a stored-form text (tag included); the output is terminated as
// QCY_Decrypt2's.
[[nodiscard]] int QCY_Decrypt(const unsigned char* data, size_t length, unsigned char** output,
                              size_t* outputLength);

// Releases an output of QCY_Encrypt2 or QCY_Decrypt2; null is ignored.
void QCY_Free(void* buffer);
