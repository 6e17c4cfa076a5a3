// AES-256-GCM through nettle; nonces from getrandom.
#include "qcy.h"

#include <cstdlib>
#include <cstring>
#include <sys/random.h>

#include <nettle/gcm.h>

namespace {

bool randomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int QCY_Encrypt2(const void* text, size_t length, unsigned char** output, size_t* outputLength,
                 const char* algorithm, const unsigned char* key, size_t keyLength) {
  if (output == nullptr || outputLength == nullptr) return QCY_BAD_ARGUMENT;
  *output = nullptr;
  *outputLength = 0;
  if ((text == nullptr && length > 0) || algorithm == nullptr || key == nullptr)
    return QCY_BAD_ARGUMENT;
  if (strcmp(algorithm, "AES256") != 0) return QCY_BAD_ARGUMENT;
  if (keyLength != QCY_AES256_KEY_SIZE) return QCY_BAD_KEY;
  size_t total = QCY_GCM_NONCE_SIZE + length + QCY_GCM_TAG_SIZE;
  unsigned char* out = static_cast<unsigned char*>(malloc(total));
  if (out == nullptr) return QCY_NO_MEMORY;
  if (!randomBytes(out, QCY_GCM_NONCE_SIZE)) {
    free(out);
    return QCY_NO_MEMORY;
  }
  struct gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key);
  gcm_aes256_set_iv(&ctx, QCY_GCM_NONCE_SIZE, out);
  gcm_aes256_encrypt(&ctx, length, out + QCY_GCM_NONCE_SIZE, static_cast<const uint8_t*>(text));
  gcm_aes256_digest(&ctx, QCY_GCM_TAG_SIZE, out + QCY_GCM_NONCE_SIZE + length);
  memset(&ctx, 0, sizeof ctx);
  *output = out;
  *outputLength = total;
  return QCY_OK;
}

int QCY_Decrypt2(const unsigned char* data, size_t length, unsigned char** output,
                 size_t* outputLength, const unsigned char* key, size_t keyLength) {
  if (output == nullptr || outputLength == nullptr) return QCY_BAD_ARGUMENT;
  *output = nullptr;
  *outputLength = 0;
  if (data == nullptr || key == nullptr) return QCY_BAD_ARGUMENT;
  if (keyLength != QCY_AES256_KEY_SIZE) return QCY_BAD_KEY;
  if (length < QCY_GCM_NONCE_SIZE + QCY_GCM_TAG_SIZE) return QCY_NOT_DECRYPTED;
  size_t plainLength = length - QCY_GCM_NONCE_SIZE - QCY_GCM_TAG_SIZE;
  unsigned char* out = static_cast<unsigned char*>(malloc(plainLength + 1));
  if (out == nullptr) return QCY_NO_MEMORY;
  struct gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key);
  gcm_aes256_set_iv(&ctx, QCY_GCM_NONCE_SIZE, data);
  gcm_aes256_decrypt(&ctx, plainLength, out, data + QCY_GCM_NONCE_SIZE);
  uint8_t tag[QCY_GCM_TAG_SIZE];
  gcm_aes256_digest(&ctx, sizeof tag, tag);
  memset(&ctx, 0, sizeof ctx);
  if (memcmp(tag, data + QCY_GCM_NONCE_SIZE + plainLength, sizeof tag) != 0) {
    memset(out, 0, plainLength);
    free(out);
    return QCY_NOT_DECRYPTED;
  }
  out[plainLength] = '\0';
  *output = out;
  *outputLength = plainLength;
  return QCY_OK;
}

void QCY_Free(void* buffer) { free(buffer); }
