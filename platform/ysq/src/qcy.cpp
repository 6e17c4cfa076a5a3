// AES-256-GCM through nettle; nonces from getrandom.
#include "qcy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/gcm.h>

#include "qsf1.h"

namespace {

// Loops because getrandom may return fewer bytes than asked. Returns false on an error or a zero
// return. Flags 0 makes it wait until the system's random pool is ready.
bool randomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// sizeof of a string literal counts its terminating 0, hence the minus 1. This gives 12 for the
// DES tag and 18 for the AES256 tag.
const size_t kDesTagLength = sizeof(QCY_DES_TAG) - 1;
const size_t kAesTagLength = sizeof(QCY_AES256_TAG) - 1;
// The stored form's CBC IV is one AES block, 16 bytes.
const size_t kCbcIvAes = 16;

// BASE64_ENCODE_RAW_LENGTH is the exact output size: 4 characters for each started 3 bytes, so 24
// bytes become 32 characters.
std::string base64Encode(const unsigned char* data, size_t length) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(length), '\0');
  base64_encode_raw(reinterpret_cast<char*>(&out[0]), length, data);
  return out;
}

// The buffer is first sized by BASE64_DECODE_LENGTH, an upper bound, then cut to the bytes
// actually produced. Returns false on a character outside the alphabet or an unfinished ending.
bool base64Decode(const char* text, size_t length, std::string& out) {
  struct base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  out.assign(BASE64_DECODE_LENGTH(length), '\0');
  size_t got = out.size();
  if (!base64_decode_update(&ctx, &got, reinterpret_cast<uint8_t*>(&out[0]), length, text) ||
      !base64_decode_final(&ctx))
    return false;
  out.resize(got);
  return true;
}

// A malloc'd copy of `text` with a terminating 0, the form callers release
// with QCY_Free.
int handOut(const std::string& text, unsigned char** output, size_t* outputLength) {
  unsigned char* out = static_cast<unsigned char*>(malloc(text.size() + 1));
  if (out == nullptr) return QCY_NO_MEMORY;
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *output = out;
  *outputLength = text.size();
  return QCY_OK;
}

// Always appends 1 to `block` bytes, each equal to their count, so input that already fills whole
// blocks gains one more full block. For length 5 and block 8, n = 3 and three 0x03 bytes are
// added; for length 16 and block 16, sixteen 0x10 bytes are added.
std::string pad(const void* text, size_t length, size_t block) {
  std::string plain(static_cast<const char*>(text), length);
  size_t n = block - length % block;
  plain.append(n, static_cast<char>(n));
  return plain;
}

// Removes PKCS#7 padding; false when it is not well formed.
bool unpad(std::string& plain, size_t block) {
  if (plain.empty() || plain.size() % block != 0) return false;
  // The last byte gives the pad count, and each of the last n bytes must equal it. A count of 0 or
  // more than a block is rejected.
  size_t n = static_cast<unsigned char>(plain.back());
  if (n == 0 || n > block) return false;
  for (size_t i = plain.size() - n; i < plain.size(); i++)
    if (static_cast<unsigned char>(plain[i]) != n) return false;
  plain.resize(plain.size() - n);
  return true;
}

// Builds raw as IV || ciphertext, base64-encodes it and puts the tag in front. A 5-byte text pads
// to 8, so raw is 16 bytes, its base64 is 24 characters, and the result is 36 characters with the
// 12-character tag.
int desEncrypt(const void* text, size_t length, const unsigned char* key, std::string& tagged) {
  struct des_ctx ctx;
  des_set_key(&ctx, key);  // weak keys still encrypt; parity is ignored
  std::string plain = pad(text, length, DES_BLOCK_SIZE);
  std::string raw(DES_BLOCK_SIZE + plain.size(), '\0');
  uint8_t* iv = reinterpret_cast<uint8_t*>(&raw[0]);
  if (!randomBytes(iv, DES_BLOCK_SIZE)) return QCY_NO_MEMORY;
  uint8_t chain[DES_BLOCK_SIZE];
  // cbc_encrypt advances the chain buffer in place, so working on a copy leaves the IV in raw as
  // written.
  memcpy(chain, iv, sizeof chain);
  cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, chain,
              plain.size(), iv + DES_BLOCK_SIZE, reinterpret_cast<const uint8_t*>(plain.data()));
  // The key schedule and the padded clear text are zeroed before the buffers are dropped.
  memset(&ctx, 0, sizeof ctx);
  memset(&plain[0], 0, plain.size());
  tagged = QCY_DES_TAG + base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  return QCY_OK;
}

// The caller has already matched the tag, so length is at least kDesTagLength. The decoded bytes
// must hold the IV plus at least one block (16 bytes) and be whole blocks.
int desDecrypt(const unsigned char* data, size_t length, const unsigned char* key,
               std::string& plain) {
  std::string raw;
  if (!base64Decode(reinterpret_cast<const char*>(data) + kDesTagLength, length - kDesTagLength,
                    raw) ||
      raw.size() < 2 * DES_BLOCK_SIZE || raw.size() % DES_BLOCK_SIZE != 0)
    return QCY_NOT_DECRYPTED;
  struct des_ctx ctx;
  des_set_key(&ctx, key);
  uint8_t chain[DES_BLOCK_SIZE];
  memcpy(chain, raw.data(), sizeof chain);
  plain.assign(raw.size() - DES_BLOCK_SIZE, '\0');
  cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, chain,
              plain.size(), reinterpret_cast<uint8_t*>(&plain[0]),
              reinterpret_cast<const uint8_t*>(raw.data()) + DES_BLOCK_SIZE);
  memset(&ctx, 0, sizeof ctx);
  // After decryption the padding check is the only test, so a wrong key or an altered text is
  // caught only when the padding comes out malformed.
  return unpad(plain, DES_BLOCK_SIZE) ? QCY_OK : QCY_NOT_DECRYPTED;
}

// Reads KEYFILE_DIR/default.key, making it (0600, 32 random bytes) when it
// does not exist yet. The folder may be one another user can write: a key
// is used only when it is the running user's own regular file that no
// other user could write (else its planter could read the values). One of
// the running user's own that others may read (left by a loose umask) is
// taken over by a fresh 0600 file with its content, said once on stderr.
// A new one is made exclusively, never through a link.
int defaultKey(unsigned char key[QCY_AES256_KEY_SIZE]) {
  const char* dir = getenv("KEYFILE_DIR");
  if (dir == nullptr || *dir == '\0') return QCY_NO_KEYFILE;
  std::string folder(dir);
  // A value wrapped in double quotes is unwrapped: "\"/keys\"" becomes /keys.
  if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
    folder = folder.substr(1, folder.size() - 2);
  // The result is not checked: an existing folder is fine, and any other failure shows when the
  // key file cannot be opened or made.
  mkdir(folder.c_str(), 0700);
  std::string path = folder + "/default.key";
  // A key others could have written may be a planted one: never taken over.
  if (QSF1_OthersMayWrite(path.c_str())) {
    fprintf(stderr, "Error: key file %s %s: nothing is encrypted or decrypted with it\n", path.c_str(),
            QSF1_ErrorText(QSF1_EMODE));
    return QCY_NO_KEYFILE;
  }
  QSF1_TakeOver tookOver;
  int fd = QSF1_OpenTrusted(path.c_str(), O_RDONLY, 077, 0600, &tookOver);
  if (tookOver.happened)
    fprintf(stderr, "Note: key file %s\n", QSF1_TakeOverText(path.c_str(), tookOver).c_str());
  // ENOENT alone means no key exists yet. Any other open failure goes to the error below.
  if (fd < 0 && errno == ENOENT) {
    unsigned char fresh[QCY_AES256_KEY_SIZE];
    if (!randomBytes(fresh, sizeof fresh)) return QCY_NO_KEYFILE;
    std::string temporary;
    // The key is written to a temporary file beside the final one and synced before it is linked
    // in, so the final name never shows a partly written key.
    int out = QSF1_CreateTemporaryBeside(path, temporary, 0600);
    if (out < 0) {
      fprintf(stderr, "Error: cannot make key file %s: %s\n", path.c_str(), strerror(errno));
      return QCY_NO_KEYFILE;
    }
    bool written = write(out, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) &&
                   fsync(out) == 0;
    close(out);
    memset(fresh, 0, sizeof fresh);
    // link, not rename: a key made meanwhile by another process wins (and is
    // checked as any existing key).
    if (!written || (link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
      unlink(temporary.c_str());
      return QCY_NO_KEYFILE;
    }
    // Once linked, the key stays reachable under `path`; only the temporary name is removed.
    unlink(temporary.c_str());
    fd = QSF1_OpenTrusted(path.c_str(), O_RDONLY, 077);
  }
  if (fd < 0) {
    fprintf(stderr, "Error: key file %s %s: nothing is encrypted or decrypted with it\n",
            path.c_str(), QSF1_ErrorText(errno));
    return QCY_NO_KEYFILE;
  }
  // A file shorter than 32 bytes fails; bytes after the first 32 are not read.
  ssize_t n = read(fd, key, QCY_AES256_KEY_SIZE);
  close(fd);
  return n == static_cast<ssize_t>(QCY_AES256_KEY_SIZE) ? QCY_OK : QCY_NO_KEYFILE;
}

}  // namespace

int QCY_Encrypt(const void* text, size_t length, unsigned char** output, size_t* outputLength,
                const char* keyName, const char* keyFile) {
  if (output == nullptr || outputLength == nullptr) return QCY_BAD_ARGUMENT;
  *output = nullptr;
  *outputLength = 0;
  // Null text is accepted only with length 0. A null keyName or keyFile counts as "default".
  if (text == nullptr && length > 0) return QCY_BAD_ARGUMENT;
  if ((keyName && strcmp(keyName, "default") != 0) || (keyFile && strcmp(keyFile, "default") != 0))
    return QCY_BAD_ARGUMENT;
  // Stored form: tag + base64(16-byte IV + CBC ciphertext). A 20-byte text pads to 32, so raw is
  // 48 bytes and its base64 is 64 characters; with the 18-character tag the result is 82.
  unsigned char key[QCY_AES256_KEY_SIZE];
  int rc = defaultKey(key);
  if (rc != QCY_OK) return rc;
  struct aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, key);
  // The key is wiped as soon as the schedule is built; from here on only ctx holds it.
  memset(key, 0, sizeof key);
  std::string plain = pad(text, length, AES_BLOCK_SIZE);
  std::string raw(kCbcIvAes + plain.size(), '\0');
  uint8_t* iv = reinterpret_cast<uint8_t*>(&raw[0]);
  if (!randomBytes(iv, kCbcIvAes)) return QCY_NO_MEMORY;
  uint8_t chain[AES_BLOCK_SIZE];
  memcpy(chain, iv, sizeof chain);
  cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), AES_BLOCK_SIZE, chain,
              plain.size(), iv + kCbcIvAes, reinterpret_cast<const uint8_t*>(plain.data()));
  memset(&ctx, 0, sizeof ctx);
  memset(&plain[0], 0, plain.size());
  return handOut(QCY_AES256_TAG + base64Encode(reinterpret_cast<const unsigned char*>(raw.data()),
                                               raw.size()),
                 output, outputLength);
}

int QCY_Decrypt(const unsigned char* data, size_t length, unsigned char** output,
                size_t* outputLength) {
  if (output == nullptr || outputLength == nullptr) return QCY_BAD_ARGUMENT;
  *output = nullptr;
  *outputLength = 0;
  if (data == nullptr) return QCY_BAD_ARGUMENT;
  // The tag and the base64 are checked before the key file is read, so malformed text gives
  // QCY_NOT_DECRYPTED even when no key file is set up.
  if (length < kAesTagLength || memcmp(data, QCY_AES256_TAG, kAesTagLength) != 0)
    return QCY_NOT_DECRYPTED;
  std::string raw;
  if (!base64Decode(reinterpret_cast<const char*>(data) + kAesTagLength, length - kAesTagLength,
                    raw) ||
      raw.size() < kCbcIvAes + AES_BLOCK_SIZE || raw.size() % AES_BLOCK_SIZE != 0)
    return QCY_NOT_DECRYPTED;
  unsigned char key[QCY_AES256_KEY_SIZE];
  int rc = defaultKey(key);
  if (rc != QCY_OK) return rc;
  struct aes256_ctx ctx;
  aes256_set_decrypt_key(&ctx, key);
  memset(key, 0, sizeof key);
  uint8_t chain[AES_BLOCK_SIZE];
  memcpy(chain, raw.data(), sizeof chain);
  std::string plain(raw.size() - kCbcIvAes, '\0');
  cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), AES_BLOCK_SIZE, chain,
              plain.size(), reinterpret_cast<uint8_t*>(&plain[0]),
              reinterpret_cast<const uint8_t*>(raw.data()) + kCbcIvAes);
  memset(&ctx, 0, sizeof ctx);
  if (!unpad(plain, AES_BLOCK_SIZE)) return QCY_NOT_DECRYPTED;
  rc = handOut(plain, output, outputLength);
  // handOut made its own copy, so this one is wiped.
  memset(&plain[0], 0, plain.size());
  return rc;
}

int QCY_Encrypt2(const void* text, size_t length, unsigned char** output, size_t* outputLength,
                 const char* algorithm, const unsigned char* key, size_t keyLength) {
  if (output == nullptr || outputLength == nullptr) return QCY_BAD_ARGUMENT;
  *output = nullptr;
  *outputLength = 0;
  if ((text == nullptr && length > 0) || algorithm == nullptr || key == nullptr)
    return QCY_BAD_ARGUMENT;
  // DES gives tagged text, handed out with a terminating 0 through handOut; AES256 gives binary
  // output without one.
  if (strcmp(algorithm, "DES") == 0) {
    if (keyLength != QCY_DES_KEY_SIZE) return QCY_BAD_KEY;
    std::string tagged;
    int rc = desEncrypt(text, length, key, tagged);
    return rc == QCY_OK ? handOut(tagged, output, outputLength) : rc;
  }
  if (strcmp(algorithm, "AES256") != 0) return QCY_BAD_ARGUMENT;
  if (keyLength != QCY_AES256_KEY_SIZE) return QCY_BAD_KEY;
  // Nonce, ciphertext of the same length, then the tag: 10 input bytes give 12 + 10 + 16 = 38.
  size_t total = QCY_GCM_NONCE_SIZE + length + QCY_GCM_TAG_SIZE;
  unsigned char* out = static_cast<unsigned char*>(malloc(total));
  if (out == nullptr) return QCY_NO_MEMORY;
  if (!randomBytes(out, QCY_GCM_NONCE_SIZE)) {
    free(out);
    return QCY_NO_MEMORY;
  }
  struct gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key);
  // The nonce just drawn into the first 12 bytes of out is used as GCM's IV.
  gcm_aes256_set_iv(&ctx, QCY_GCM_NONCE_SIZE, out);
  gcm_aes256_encrypt(&ctx, length, out + QCY_GCM_NONCE_SIZE, static_cast<const uint8_t*>(text));
  gcm_aes256_digest(&ctx, QCY_GCM_TAG_SIZE, out + QCY_GCM_NONCE_SIZE + length);
  memset(&ctx, 0, sizeof ctx);
  *output = out;
  *outputLength = total;
  return QCY_OK;
}

// A text that starts with the DES tag is decrypted as DES; any other text is taken as nonce ||
// ciphertext || tag.
int QCY_Decrypt2(const unsigned char* data, size_t length, unsigned char** output,
                 size_t* outputLength, const unsigned char* key, size_t keyLength) {
  if (output == nullptr || outputLength == nullptr) return QCY_BAD_ARGUMENT;
  *output = nullptr;
  *outputLength = 0;
  if (data == nullptr || key == nullptr) return QCY_BAD_ARGUMENT;
  if (length >= kDesTagLength && memcmp(data, QCY_DES_TAG, kDesTagLength) == 0) {
    if (keyLength != QCY_DES_KEY_SIZE) return QCY_BAD_KEY;
    std::string plain;
    int rc = desDecrypt(data, length, key, plain);
    if (rc == QCY_OK) rc = handOut(plain, output, outputLength);
    if (!plain.empty()) memset(&plain[0], 0, plain.size());
    return rc;
  }
  if (keyLength != QCY_AES256_KEY_SIZE) return QCY_BAD_KEY;
  // Anything under 28 bytes cannot hold both the nonce and the tag.
  if (length < QCY_GCM_NONCE_SIZE + QCY_GCM_TAG_SIZE) return QCY_NOT_DECRYPTED;
  size_t plainLength = length - QCY_GCM_NONCE_SIZE - QCY_GCM_TAG_SIZE;
  // One extra byte for the terminating 0 that *outputLength does not count.
  unsigned char* out = static_cast<unsigned char*>(malloc(plainLength + 1));
  if (out == nullptr) return QCY_NO_MEMORY;
  struct gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key);
  gcm_aes256_set_iv(&ctx, QCY_GCM_NONCE_SIZE, data);
  gcm_aes256_decrypt(&ctx, plainLength, out, data + QCY_GCM_NONCE_SIZE);
  uint8_t tag[QCY_GCM_TAG_SIZE];
  gcm_aes256_digest(&ctx, sizeof tag, tag);
  memset(&ctx, 0, sizeof ctx);
  // On a tag mismatch the decrypted bytes are zeroed and freed, and nothing is handed out.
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
