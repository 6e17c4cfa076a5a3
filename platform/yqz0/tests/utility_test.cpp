// Text helpers, checksum, product specification, sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "qkv1.h"
#include "yqz0.h"

namespace {

// Upper-casing keeps '-', '.' and ' ', which the name cleaner then turns into '_'.
TEST(Text, UpperCaseAndValidNames) {
  char a[] = "my-App.1 x";
  EXPECT_NE(YQZ0_ConvertStringToUpper(a, 0), 0);
  EXPECT_STREQ(a, "MY-APP.1 X");
  YQZ0_SubValidNameCharacter(a);
  EXPECT_STREQ(a, "MY_APP_1_X");
  EXPECT_EQ(YQZ0_ConvertStringToUpper(nullptr, 0), 0);
}

// Another thread's tokenizing must not move this thread's position within text.
TEST(Text, StrtokKeepsItsPositionPerThread) {
  char text[] = "a;;b;c";
  // The first call stops at the first ';' of ";;".
  EXPECT_STREQ(YQZ0_strtok(text, ";"), "a");
  std::thread other([] {
    char mine[] = "x y";
    EXPECT_STREQ(YQZ0_strtok(mine, " "), "x");
    EXPECT_STREQ(YQZ0_strtok(nullptr, " "), "y");
    EXPECT_EQ(YQZ0_strtok(nullptr, " "), nullptr);
  });
  other.join();
  // The doubled separator is skipped, so the next token is "b".
  EXPECT_STREQ(YQZ0_strtok(nullptr, ";"), "b");
  // Empty separators return the whole rest, here "c", and end the scan.
  EXPECT_STREQ(YQZ0_strtok(nullptr, ""), "c");
  EXPECT_EQ(YQZ0_strtok(nullptr, ";"), nullptr);
}

TEST(Text, TruncateTerminateAndLineEnds) {
  char t[] = "0123456789";
  YQZ0_TruncateFromLeft(t, 10, 4);
  EXPECT_STREQ(t, "6789");
  char* c = YQZ0_terminateString("NAME      ", ' ', 10);
  EXPECT_STREQ(c, "NAME");
  YQZ0_FreeStorage(c);
  // The copy stops at the given length 3, before any pad is reached.
  c = YQZ0_terminateString("ABCDEF", ' ', 3);
  EXPECT_STREQ(c, "ABC");
  YQZ0_FreeStorage(c);
  char line[] = "abc\r\n";
  // 66 only bounds the scan; the loop stops at the terminator.
  EXPECT_EQ(YQZ0_RemoveCRandLF(line, 66), 3);
  EXPECT_STREQ(line, "abc");
  // Only dotted four-part numbers count, and 3 is the result for a match.
  EXPECT_EQ(YQZ0_IsThisAddressString("10.1.2.3"), 3);
  EXPECT_EQ(YQZ0_IsThisAddressString("host.example"), 0);
  EXPECT_EQ(YQZ0_IsThisAddressString("1.2.3"), 0);
}

TEST(Text, FullPathsUnderTheWorkFolder) {
  // With no directory argument, the work folder from the environment is used.
  setenv("YQZ0_WORK_DIR", "/tmp/work", 1);
  char* p = YQZ0_ConstructFullyQualifiedName(nullptr, "yqzawABC");
  EXPECT_STREQ(p, "/tmp/work/yqzawABC");
  YQZ0_FreeStorage(p);
  unsetenv("YQZ0_WORK_DIR");
  // The trailing '/' of "/d/" is not doubled.
  p = YQZ0_ConstructFullyQualifiedName("/d/", "f");
  EXPECT_STREQ(p, "/d/f");
  YQZ0_FreeStorage(p);
  char win[] = "a\\b";
  char* q = YQZ0_CheckPathSpec(win);
  EXPECT_STREQ(q, "a/b");
  // A backslash forces a new copy, so q differs from win and must be freed.
  EXPECT_NE(q, win);
  YQZ0_FreeStorage(q);
}

TEST(Checksum, IsFrozenCrc16Ccitt) {
  // 0x29B1 is the usual check value for CRC-16 with polynomial 0x1021 and start value 0xFFFF.
  EXPECT_EQ(YQZ0_ComputeCheckSum("123456789", 9, 0), 0x29B1);
  // An empty input returns the start value unchanged.
  EXPECT_EQ(YQZ0_ComputeCheckSum("", 0, 0), 0xFFFF);
  EXPECT_NE(YQZ0_ComputeCheckSum("abc", 3, 0), YQZ0_ComputeCheckSum("abd", 3, 0));
}

TEST(TimeText, UsesTheSettableClock) {
  // UTC makes localtime_r agree with the fixed clock.
  setenv("TZ", "UTC", 1);
  tzset();
  QKV1_SetTestClock(1700000000);  // 2023-11-14 22:13:20 UTC
  char* t = YQZ0_GetBrenwickTime(0);
  // Year 2023 is 123 counted from 1900, followed by 11 14 22 13 20 and "000".
  EXPECT_STREQ(t, "1231114221320000");
  free(t);
  QKV1_ClearTestClock();
}

// Resets the store before and after each test so that every test starts unloaded, and removes its
// spec file.
class ProductSpec : public ::testing::Test {
 protected:
  void SetUp() override { YQZ0_ResetProductSpec(); }
  void TearDown() override {
    // Unset so that later tests which load lazily fall back to the defaults.
    unsetenv("YQZ0_PRODUCT_SPEC");
    YQZ0_ResetProductSpec();
    if (!path.empty()) unlink(path.c_str());
  }
  void writeFile(const char* text) {
    // mkstemp replaces the X's with a unique name and creates the file.
    char name[] = "/tmp/yqz0specXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    close(fd);
    path = name;
    setenv("YQZ0_PRODUCT_SPEC", name, 1);
  }
  std::string path;
};

TEST_F(ProductSpec, DefaultsLetTheAgentStart) {
  // An empty instance name is not stored.
  ASSERT_NE(YQZ0_InitializeProductSpec("", 0), 0);
  for (int item : {1, 2, 3, 4, 7}) EXPECT_NE(YQZ0_QueryProductSpec(item), nullptr) << item;
  // Items 0 and 21 have no default.
  EXPECT_EQ(YQZ0_QueryProductSpec(0), nullptr);
  EXPECT_EQ(YQZ0_QueryProductSpec(21), nullptr);
  EXPECT_EQ(strlen(YQZ0_QueryProductSpec(7)), 32u);
}

TEST_F(ProductSpec, FileOverridesAndUpdatesKeepOldTexts) {
  // "3=" removes a default item, and the comment line is skipped.
  writeFile("# comment\n0=personality\n21=2000\n3=\n");
  ASSERT_NE(YQZ0_InitializeProductSpec("INST", 0), 0);
  EXPECT_STREQ(YQZ0_QueryProductSpec(0), "personality");
  EXPECT_STREQ(YQZ0_QueryProductSpec(21), "2000");
  EXPECT_EQ(YQZ0_QueryProductSpec(3), nullptr);
  // The instance name passed in is read back as item 33.
  EXPECT_STREQ(YQZ0_QueryProductSpec(33), "INST");
  // old points at the text "2000"; the update below stores a new text instead of overwriting it.
  const char* old = YQZ0_QueryProductSpec(21);
  ASSERT_NE(YQZ0_UpdateProductSpec(21, "2001"), 0);
  EXPECT_STREQ(YQZ0_QueryProductSpec(21), "2001");
  EXPECT_STREQ(old, "2000");  // still readable
}

TEST_F(ProductSpec, MalformedOrMissingFileFails) {
  // The first line is applied, then "not an item" makes the load fail.
  writeFile("21=1\nnot an item\n");
  EXPECT_EQ(YQZ0_InitializeProductSpec("", 0), 0);
  // A path that cannot be opened also fails.
  setenv("YQZ0_PRODUCT_SPEC", "/nonexistent/spec", 1);
  EXPECT_EQ(YQZ0_InitializeProductSpec("", 0), 0);
}

TEST(Sockets, AddressInUseIsReportedAs10048) {
  sockaddr_in a{};
  int err = -1;
  // Port 0 lets the system pick a free port, which is reported through a.
  const int udp = YQZ0_OpenLocalSocket(YQZ0_SOCK_DGRAM, 0, &a, 0, &err, 0);
  ASSERT_GT(udp, 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  const uint16_t port = YQZ0_RetrieveSockPort(udp);
  EXPECT_EQ(port, ntohs(a.sin_port));
  sockaddr_in b{};
  // The port goes back in network byte order; binding the same UDP port again fails.
  EXPECT_LT(YQZ0_OpenLocalSocket(YQZ0_SOCK_DGRAM, htons(port), &b, 0, &err, 0), 0);
  EXPECT_EQ(err, YQZ0_WSAEADDRINUSE);

  const int tcp = YQZ0_OpenLocalSocket(YQZ0_SOCK_STREAM, 0, &a, 0, &err, 0);
  ASSERT_GT(tcp, 0);
  // While a listener holds the port, SO_REUSEADDR does not let a second socket bind it.
  ASSERT_EQ(listen(tcp, 5), 0);
  const uint16_t tport = YQZ0_RetrieveSockPort(tcp);
  EXPECT_LT(YQZ0_OpenLocalSocket(YQZ0_SOCK_STREAM, htons(tport), &b, 0, &err, 0), 0);
  EXPECT_EQ(err, YQZ0_WSAEADDRINUSE);
  // Closing returns 0 for real descriptors.
  EXPECT_EQ(YQZ0_CloseTheSocket(udp), 0);
  EXPECT_EQ(YQZ0_CloseTheSocket(tcp), 0);
}

TEST(Sockets, LocalHostNameResolvesToLoopback) {
  char host[256];
  ASSERT_NE(YQZ0_LocalHostNameString(host, sizeof host), 0);
  sockaddr_in a{};
  // The local host name maps to loopback without the resolver, and the port is stored in network
  // byte order.
  ASSERT_NE(YQZ0_ConvertNameToAddr(host, 1919, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(a.sin_port), 1919);
  // A dotted address is parsed directly.
  ASSERT_NE(YQZ0_ConvertNameToAddr("10.0.0.7", 5, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, inet_addr("10.0.0.7"));
  char info[16];
  EXPECT_NE(YQZ0_GetLocalHostInfo(info), 0);
  // The system text is cut to 15 characters.
  EXPECT_LE(strlen(info), 15u);
}

}  // namespace
