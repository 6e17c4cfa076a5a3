#include "qmj1.h"
#include "ysqdc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

typedef int (*ProbeFn)();

TEST(Qmj1, LoadsByPathAndFindsTheFunction) {
  EXPECT_EQ(QMJ1_Initialize(), 0);
  void* fn = nullptr;
  void* handle = nullptr;
  std::string path = std::string(YSQ_PROBE_DIR) + "/libysqprobe.so";
  ASSERT_EQ(QMJ1_Load(path.c_str(), "ysqProbe", &fn, &handle), QMJ1_OK) << QMJ1_LastError();
  ASSERT_NE(fn, nullptr);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<ProbeFn>(fn)(), 42);
  // The same handle again: a missing function is told apart from a missing library.
  EXPECT_EQ(QMJ1_Load(path.c_str(), "noSuchFunction", &fn, &handle), QMJ1_NOT_FOUND);
  EXPECT_EQ(fn, nullptr);
}

TEST(Qmj1, BareNameIsLibNameSoOnTheSearchPath) {
  void* fn = nullptr;
  void* handle = nullptr;
  // A name no library of the search path has (the probe may already be
  // loaded by path in this process, and then its soname would match).
  EXPECT_EQ(QMJ1_Load("ysqnosuchprobe", "ysqProbe", &fn, &handle), QMJ1_NOT_LOADED);
  EXPECT_NE(std::string(QMJ1_LastError()).find("libysqnosuchprobe.so"), std::string::npos)
      << QMJ1_LastError();
  EXPECT_EQ(QMJ1_Load("/no/such/libx.so", "f", &fn, &handle), QMJ1_NOT_LOADED);
  EXPECT_EQ(handle, nullptr);
}

TEST(Ysqdc, HostNameAsTheSystemGivesIt) {
  char expected[256];
  ASSERT_EQ(gethostname(expected, sizeof expected), 0);
  char host[100];
  ASSERT_EQ(YSQDC_GetHostName(host, sizeof host), 0);
  EXPECT_STREQ(host, expected);
  char tiny[256];
  EXPECT_EQ(YSQDC_GetHostName(tiny, strlen(expected)), -1);
}

}  // namespace
