#include "qcy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
  std::string plain = std::string("http://\ahost\a1920\auser\a1\a2\a15\ap&w") + '\0' + "x";
  auto bytes = encrypt(plain, key(7));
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
    changed[i] ^= 0x01;
    EXPECT_EQ(decrypt(changed, key(1), &back), QCY_NOT_DECRYPTED) << "byte " << i;
  }
  EXPECT_EQ(decrypt(bytes, key(2), &back), QCY_NOT_DECRYPTED);
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(decrypt(cut, key(1), &back), QCY_NOT_DECRYPTED);
  std::vector<unsigned char> tiny(bytes.begin(), bytes.begin() + 27);
  EXPECT_EQ(decrypt(tiny, key(1), &back), QCY_NOT_DECRYPTED);
}

TEST(Qcy, RefusedArguments) {
  auto k = key(3);
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  size_t n = 9;
  struct Case {
    const char* algorithm;
    size_t keyLength;
    int expected;
  } cases[] = {{"DES", 32, QCY_BAD_ARGUMENT}, {"aes256", 32, QCY_BAD_ARGUMENT},
               {"AES256", 16, QCY_BAD_KEY}, {"AES256", 31, QCY_BAD_KEY}};
  for (const Case& c : cases) {
    EXPECT_EQ(QCY_Encrypt2("x", 1, &out, &n, c.algorithm, k.data(), c.keyLength), c.expected)
        << c.algorithm << " " << c.keyLength;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
  }
  unsigned char data[40] = {};
  EXPECT_EQ(QCY_Decrypt2(data, sizeof data, &out, &n, k.data(), 16), QCY_BAD_KEY);
}

}  // namespace
