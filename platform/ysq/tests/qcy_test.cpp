/*
 * Tests the QCY encryption entries: AES256 with a caller's 32-byte key adds 28 bytes (a 12-byte
 * nonce and a 16-byte tag), DES with an 8-byte key gives text beginning with QCY_DES_TAG, and
 * QCY_Encrypt/QCY_Decrypt take their key from a file under KEYFILE_DIR. Each output buffer is
 * released with QCY_Free. The key-file tests change the folder's or key's mode, owner or kind and
 * check that the library refuses, notes on stderr or replaces the file, and never writes through a
 * link.
 */
#include "qcy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Every key is 32 copies of one byte, so key(1) and key(2) differ in each byte.
std::vector<unsigned char> key(unsigned char fill) { return std::vector<unsigned char>(32, fill); }

std::vector<unsigned char> encrypt(const std::string& text, const std::vector<unsigned char>& k) {
  unsigned char* out = nullptr;
  size_t n = 0;
  EXPECT_EQ(QCY_Encrypt2(text.data(), text.size(), &out, &n, "AES256", k.data(), k.size()), 0);
  std::vector<unsigned char> bytes(out, out + n);
  QCY_Free(out);
  return bytes;
}

int decrypt(const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& k,
            std::string* text) {
  unsigned char* out = nullptr;
  size_t n = 0;
  int rc = QCY_Decrypt2(bytes.data(), bytes.size(), &out, &n, k.data(), k.size());
  if (rc == 0) *text = std::string(reinterpret_cast<char*>(out), n);
  EXPECT_EQ(rc == 0, out != nullptr);
  QCY_Free(out);
  return rc;
}

TEST(Qcy, RoundTripKeepsTextAndAddsNonceAndTag) {
  // The plain text holds BEL separators and an embedded NUL, so the round trip must go by length,
  // not by terminator.
  std::string plain = std::string("http://\ahost\a1920\auser\a1\a2\a15\ap&w") + '\0' + "x";
  auto bytes = encrypt(plain, key(7));
  // The 35-byte plain text must give 35 + 12 + 16 = 63 bytes.
  ASSERT_EQ(bytes.size(), plain.size() + 12 + 16);
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + plain.size()).find("host"),
            std::string::npos);
  std::string back;
  ASSERT_EQ(decrypt(bytes, key(7), &back), 0);
  EXPECT_EQ(back, plain);
  // A new nonce every time.
  EXPECT_NE(encrypt(plain, key(7)), bytes);
}

TEST(Qcy, EveryFlippedByteAndAnotherKeyFail) {
  auto bytes = encrypt("secret token", key(1));
  std::string back;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto changed = bytes;
    // Flipping the low bit of each byte in turn, nonce, body and tag alike, must break
    // authentication.
    changed[i] ^= 0x01;
    EXPECT_EQ(decrypt(changed, key(1), &back), QCY_NOT_DECRYPTED) << "byte " << i;
  }
  EXPECT_EQ(decrypt(bytes, key(2), &back), QCY_NOT_DECRYPTED);
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(decrypt(cut, key(1), &back), QCY_NOT_DECRYPTED);
  // 27 bytes is one less than nonce plus tag, too short to hold even an empty text.
  std::vector<unsigned char> tiny(bytes.begin(), bytes.begin() + 27);
  EXPECT_EQ(decrypt(tiny, key(1), &back), QCY_NOT_DECRYPTED);
}

TEST(Qcy, RefusedArguments) {
  auto k = key(3);
  // out and n start as non-null garbage so the checks below prove a refused call resets both.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  size_t n = 9;
  // Algorithm names match case-sensitively: a lower-case name is a bad argument, while a known
  // name with a wrong key length (DES takes 8, AES256 takes 32) is a bad key.
  struct Case {
    const char* algorithm;
    size_t keyLength;
    int expected;
  } cases[] = {{"des", 8, QCY_BAD_ARGUMENT}, {"DES", 32, QCY_BAD_KEY},
               {"DES", 7, QCY_BAD_KEY}, {"aes256", 32, QCY_BAD_ARGUMENT},
               {"AES256", 16, QCY_BAD_KEY}, {"AES256", 31, QCY_BAD_KEY}};
  for (const Case& c : cases) {
    EXPECT_EQ(QCY_Encrypt2("x", 1, &out, &n, c.algorithm, k.data(), c.keyLength), c.expected)
        << c.algorithm << " " << c.keyLength;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
  }
  unsigned char data[40] = {};
  // Decryption takes no algorithm name, yet a 16-byte key is refused with QCY_BAD_KEY rather than
  // a decryption failure.
  EXPECT_EQ(QCY_Decrypt2(data, sizeof data, &out, &n, k.data(), 16), QCY_BAD_KEY);
}

// Runs a decryption entry on the bytes of in with the given key, returning its output as a string
// (empty when none) and its status through rc.
std::string decryptText(int (*fn)(const unsigned char*, size_t, unsigned char**, size_t*,
                                   const unsigned char*, size_t),
                        const std::string& in, const char* key, size_t keyLength, int* rc) {
  unsigned char* out = nullptr;
  size_t n = 0;
  *rc = fn(reinterpret_cast<const unsigned char*>(in.data()), in.size(), &out, &n,
           reinterpret_cast<const unsigned char*>(key), keyLength);
  std::string text = out ? std::string(reinterpret_cast<char*>(out), n) : std::string();
  QCY_Free(out);
  return text;
}

TEST(Qcy, DesTaggedRoundTripAndWrongKey) {
  // Secrets cover empty, one byte, exactly one 8-byte DES block, embedded NUL and control bytes,
  // and several blocks.
  const std::string secrets[] = {"", "x", "12345678", std::string("a\0b\x07", 4), std::string(100, 'q')};
  for (const std::string& secret : secrets) {
    unsigned char* out = nullptr;
    size_t n = 0;
    ASSERT_EQ(QCY_Encrypt2(secret.data(), secret.size(), &out, &n, "DES",
                           reinterpret_cast<const unsigned char*>("ZQV_HNTR"), 8),
              QCY_OK);
    std::string tagged(reinterpret_cast<char*>(out), n);
    QCY_Free(out);
    // rfind at position 0 is a prefix test: the stored form starts with the DES tag.
    EXPECT_EQ(tagged.rfind(QCY_DES_TAG, 0), 0u);
    // Short secrets could turn up in the encoded text by chance, so only those over 3 bytes are
    // checked.
    if (secret.size() > 3) {
      EXPECT_EQ(tagged.find(secret), std::string::npos);
    }
    int rc = -1;
    EXPECT_EQ(decryptText(QCY_Decrypt2, tagged, "ZQV_HNTR", 8, &rc), secret);
    EXPECT_EQ(rc, QCY_OK);
    std::string wrong = decryptText(QCY_Decrypt2, tagged, "OTHERKEY", 8, &rc);
    // PKCS#7 padding may survive another key by chance (about 1 in 256); the text never does.
    if (rc == QCY_OK) {
      EXPECT_NE(wrong, secret);
    } else {
      EXPECT_EQ(rc, QCY_NOT_DECRYPTED);
    }
  }
  int rc = -1;
  decryptText(QCY_Decrypt2, std::string(QCY_DES_TAG) + "!!notbase64", "ZQV_HNTR", 8, &rc);
  EXPECT_EQ(rc, QCY_NOT_DECRYPTED);
  // A 32-byte key is refused as a bad key for DES-tagged text even with a valid base64 body.
  decryptText(QCY_Decrypt2, std::string(QCY_DES_TAG) + "AAAA", "ZQV_HNTR", 32, &rc);
  EXPECT_EQ(rc, QCY_BAD_KEY);
}

// Each test gets its own mkdtemp folder, with KEYFILE_DIR pointing at a keys subfolder that does
// not exist yet; the whole folder is removed afterwards.
class QcyKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qcykeyXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("KEYFILE_DIR", (dir_ + "/keys").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KEYFILE_DIR");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string encrypt(const std::string& text) {
    unsigned char* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(QCY_Encrypt(text.data(), text.size(), &out, &n, "default", "default"), QCY_OK);
    std::string tagged = out ? std::string(reinterpret_cast<char*>(out), n) : "";
    QCY_Free(out);
    return tagged;
  }
  std::string decrypt(const std::string& tagged, int* rc) {
    unsigned char* out = nullptr;
    size_t n = 0;
    *rc = QCY_Decrypt(reinterpret_cast<const unsigned char*>(tagged.data()), tagged.size(), &out, &n);
    std::string text = out ? std::string(reinterpret_cast<char*>(out), n) : "";
    QCY_Free(out);
    return text;
  }
  std::string dir_;
};

TEST_F(QcyKeyFile, StoredFormRoundTripWithAKeyFileMadeOnFirstUse) {
  std::string tagged = encrypt("s3cret=value");
  EXPECT_EQ(tagged.rfind(QCY_AES256_TAG, 0), 0u);
  EXPECT_EQ(tagged.find("s3cret"), std::string::npos);
  struct stat st;
  // First use created keys/default.key: 32 raw bytes, readable and writable by the owner only.
  ASSERT_EQ(stat((dir_ + "/keys/default.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  int rc = -1;
  EXPECT_EQ(decrypt(tagged, &rc), "s3cret=value");
  EXPECT_EQ(rc, QCY_OK);
  EXPECT_NE(encrypt("s3cret=value"), tagged);  // a fresh IV each time
}

TEST_F(QcyKeyFile, AnotherKeyFileOrAChangedTextFails) {
  std::string tagged = encrypt("password");
  // A second key folder gets its own key.
  setenv("KEYFILE_DIR", (dir_ + "/other").c_str(), 1);
  int rc = -1;
  // The other folder gets a new key, so the old text either fails or decrypts to something else.
  std::string wrong = decrypt(tagged, &rc);
  if (rc == QCY_OK) {
    EXPECT_NE(wrong, "password");
  } else {
    EXPECT_EQ(rc, QCY_NOT_DECRYPTED);
  }
  setenv("KEYFILE_DIR", (dir_ + "/keys").c_str(), 1);
  decrypt("{AES256:keyfile:a}" + std::string("AAAA"), &rc);
  EXPECT_EQ(rc, QCY_NOT_DECRYPTED);
  decrypt("no tag", &rc);
  EXPECT_EQ(rc, QCY_NOT_DECRYPTED);
  unsetenv("KEYFILE_DIR");
  // Without KEYFILE_DIR there is no key folder at all, reported apart from a decryption failure.
  decrypt(tagged, &rc);
  EXPECT_EQ(rc, QCY_NO_KEYFILE);
}

// A key folder another user can write: a key they planted (or could write)
// is never used, so nothing is encrypted; a link is never written through.
TEST_F(QcyKeyFile, APlantedOrWritableKeyIsRefusedAndNothingEncrypted) {
  const std::string keys = dir_ + "/keys";
  const std::string key = keys + "/default.key";
  const std::string victim = dir_ + "/victim";
  const std::string planted(32, 'K');
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { ASSERT_EQ(symlink(victim.c_str(), key.c_str()), 0); }},
      {"a dangling link", [&] { ASSERT_EQ(symlink((dir_ + "/none").c_str(), key.c_str()), 0); }},
      {"a key the group can write", [&] {
         std::ofstream(key) << planted;
         ASSERT_EQ(chmod(key.c_str(), 0660), 0);
       }},
      {"a key others can write", [&] {
         std::ofstream(key) << planted;
         ASSERT_EQ(chmod(key.c_str(), 0602), 0);
       }},
      {"a fifo", [&] { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); }},
      // Needs root to give the file away; as another user it stays own.
      {"another user's key", [&] {
         std::ofstream(key) << planted;
         ASSERT_EQ(chmod(key.c_str(), 0600), 0);
         // chown to uid and gid 65534 needs root; any other user leaves the file its own, readable
         // by others, in the 0777 folder.
         if (geteuid() == 0) ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
         else ASSERT_EQ(chmod(key.c_str(), 0604), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a key folder of mode 0777, writable by anyone, with the previous
    // case's file gone.
    ASSERT_EQ(system(("rm -rf '" + keys + "' && mkdir -m 777 '" + keys + "'").c_str()), 0);
    {
      std::ofstream(victim) << "precious";
    }
    c.plant();
    unsigned char* out = nullptr;
    size_t n = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QCY_Encrypt("v", 1, &out, &n, "default", "default"), QCY_NO_KEYFILE);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(err.find("Error: key file " + key + " is "), std::string::npos) << err;
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious");
    // The dangling link's target must not have been created by writing through it.
    EXPECT_FALSE(access((dir_ + "/none").c_str(), F_OK) == 0);
    QCY_Free(out);
  }
}

// The running user's own key that others may read (a loose umask) is
// taken over: a fresh 0600 file with the same key, said once on stderr.
TEST_F(QcyKeyFile, AnOwnKeyOthersCanReadIsTakenOverOnceAndKeepsItsValue) {
  const std::string key = dir_ + "/keys/default.key";
  // Each mode lets the group or others read: 0640 the group, 0604 others, 0644 both.
  for (mode_t mode : {0640, 0604, 0644}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "/keys' && mkdir -m 755 '" + dir_ + "/keys'").c_str()), 0);
    std::string tagged = encrypt("s3cret=value");
    struct stat before;
    ASSERT_EQ(stat(key.c_str(), &before), 0);
    ASSERT_EQ(chmod(key.c_str(), mode), 0);
    testing::internal::CaptureStderr();
    int rc = -1;
    EXPECT_EQ(decrypt(tagged, &rc), "s3cret=value");
    EXPECT_EQ(rc, QCY_OK);
    std::string said = testing::internal::GetCapturedStderr();
    char words[64];
    // For mode 0640 the expected note ends in "(0640)": %03o prints 640 after the literal 0.
    snprintf(words, sizeof words, " was open to other users (0%03o)", static_cast<unsigned>(mode));
    EXPECT_NE(said.find("Note: key file " + key + words), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    struct stat after;
    ASSERT_EQ(stat(key.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    // A new inode shows a new file replaced the old one rather than a chmod in place.
    EXPECT_NE(after.st_ino, before.st_ino);  // a fresh file: no old descriptor reaches it
    // Said once: the next use finds nothing to take over.
    testing::internal::CaptureStderr();
    EXPECT_EQ(decrypt(encrypt("again"), &rc), "again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// The new key's temporary is made exclusively: a link planted at every name
// it could once be guessed by is never written through.
TEST_F(QcyKeyFile, ANewKeyIsMadeExclusivelyBesideItsName) {
  const std::string keys = dir_ + "/keys";
  ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
  const std::string victim = dir_ + "/victim";
  {
    std::ofstream(victim) << "precious";
  }
  // Plants links at default.key.tmp<pid> for each pid from 20 below this process's (not below 1)
  // to 19 above; e.g. pid 100 gives 80 to 119.
  for (pid_t pid = getpid() > 20 ? getpid() - 20 : 1; pid < getpid() + 20; ++pid)
    ASSERT_EQ(symlink(victim.c_str(), (keys + "/default.key.tmp" + std::to_string(pid)).c_str()), 0);
  std::string tagged = encrypt("value");
  int rc = -1;
  EXPECT_EQ(decrypt(tagged, &rc), "value");
  struct stat st;
  // lstat, not stat, so a link left at the key's name would show as a link and fail the
  // regular-file check.
  ASSERT_EQ(lstat((keys + "/default.key").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
}

}  // namespace
