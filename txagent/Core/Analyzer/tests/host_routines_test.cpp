#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "HostRoutines.h"
#include "qkv1.h"

TEST(HostRoutines, HostNameIsCachedAndCut) {
  char system[256] = {};
  ASSERT_EQ(0, gethostname(system, sizeof system - 1));
  char name[256];
  ASSERT_EQ(0, getLocalHostName(name, sizeof name));
  EXPECT_STREQ(system, name);
  char shortName[3];
  ASSERT_EQ(0, getLocalHostName(shortName, sizeof shortName));
  EXPECT_EQ(std::string(system).substr(0, 2), shortName);
}

TEST(HostRoutines, LocalAddressTexts) {
  char ip[64];
  int rc = getLocalIP(ip, sizeof ip);
  if (rc == 1) GTEST_SKIP() << "the host name does not resolve here";
  ASSERT_EQ(0, rc);
  int a, b, c, d;
  char rest;
  EXPECT_EQ(4, sscanf(ip, "%d.%d.%d.%d%c", &a, &b, &c, &d, &rest)) << ip;
  char tooSmall[8];
  ASSERT_EQ(0, getLocalIP(tooSmall, sizeof tooSmall));  // the cached text, cut
  EXPECT_EQ(std::string(ip).substr(0, 7), tooSmall);
  char numeric[128];
  ASSERT_EQ(0, getLocalNumericAddress(numeric, sizeof numeric));
  EXPECT_NE('\0', numeric[0]);
}

TEST(HostRoutines, HighResTimeFollowsTheCalendarClock) {
  QKV1_SetTestClock(1700000000);
  int64_t s = 0, ns = -1;
  // An anchor left by an earlier test is dropped by this call and renewed
  // by the next.
  getHighResTime(&s, &ns);
  getHighResTime(&s, &ns);
  EXPECT_GE(s, 1700000000);
  EXPECT_LE(s, 1700000060);
  EXPECT_GE(ns, 0);
  EXPECT_LT(ns, 1000000000);
  // A jump of the calendar clock re-anchors within a call.
  QKV1_SetTestClock(1800000000);
  getHighResTime(&s, &ns);
  getHighResTime(&s, &ns);
  EXPECT_GE(s, 1800000000);
  EXPECT_LE(s, 1800000060);
  QKV1_ClearTestClock();
}
