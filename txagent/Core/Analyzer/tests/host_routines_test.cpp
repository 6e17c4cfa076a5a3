#include <gtest/gtest.h>

#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "HostRoutines.h"
#include "nameResolution.h"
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
  if (!hostNameResolves()) GTEST_SKIP() << "this machine's name does not resolve here";
  char ip[64];
  // A slow resolver may answer after the first calls gave up waiting.
  int rc = getLocalIP(ip, sizeof ip);
  for (int i = 0; i < 600 && rc == 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rc = getLocalIP(ip, sizeof ip);
  }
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

namespace {

// A resolver under the test's control: a fixed host name, look-ups that
// fail or answer 127.0.0.1, counted by kind, and a clock the test moves.
struct FakeResolver {
  static bool hostNameFails, lookUpFails;
  static int hostNames, ipv4LookUps, anyLookUps;
  static int64_t now;

  static int hostName(char* name, size_t length) {
    ++hostNames;
    if (hostNameFails) return -1;
    snprintf(name, length, "%s", "fakehost");
    return 0;
  }
  static int addressInfo(const char*, const struct addrinfo* hints, struct addrinfo** result) {
    ++(hints->ai_family == AF_INET ? ipv4LookUps : anyLookUps);
    if (lookUpFails) return EAI_AGAIN;
    struct addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("127.0.0.1", nullptr, &numeric, result);
  }
  static int64_t clock() { return now; }

  FakeResolver() {
    hostNameFails = lookUpFails = false;
    hostNames = ipv4LookUps = anyLookUps = 0;
    now = 1000;
    const HostResolver r{hostName, addressInfo, nullptr, clock};
    setHostResolver(&r);
  }
  ~FakeResolver() { setHostResolver(nullptr); }
};
bool FakeResolver::hostNameFails, FakeResolver::lookUpFails;
int FakeResolver::hostNames, FakeResolver::ipv4LookUps, FakeResolver::anyLookUps;
int64_t FakeResolver::now;

}  // namespace

TEST(HostRoutines, AFailedLookUpIsAnsweredAtOnceAndTriedAgainAfterAMinute) {
  FakeResolver fake;
  FakeResolver::lookUpFails = true;
  char ip[16] = "x", numeric[128] = "x";
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(1, getLocalIP(ip, sizeof ip));
    EXPECT_STREQ("", ip);
    ASSERT_EQ(1, getLocalNumericAddress(numeric, sizeof numeric));
    EXPECT_STREQ("", numeric);
  }
  EXPECT_EQ(1, FakeResolver::ipv4LookUps);
  EXPECT_EQ(1, FakeResolver::anyLookUps);
  EXPECT_EQ(1, FakeResolver::hostNames);  // the name itself was had once

  // Within the minute nothing is asked again, even once the resolver works.
  FakeResolver::lookUpFails = false;
  FakeResolver::now += kHostLookupRetrySeconds - 1;
  EXPECT_EQ(1, getLocalIP(ip, sizeof ip));
  EXPECT_EQ(1, getLocalNumericAddress(numeric, sizeof numeric));
  EXPECT_EQ(1, FakeResolver::ipv4LookUps);
  EXPECT_EQ(1, FakeResolver::anyLookUps);

  // After it: asked again, and the answer is kept for good.
  FakeResolver::now += 1;
  ASSERT_EQ(0, getLocalIP(ip, sizeof ip));
  EXPECT_STREQ("127.0.0.1", ip);
  ASSERT_EQ(0, getLocalNumericAddress(numeric, sizeof numeric));
  EXPECT_STREQ("127.0.0.1", numeric);
  FakeResolver::lookUpFails = true;
  FakeResolver::now += 10 * kHostLookupRetrySeconds;
  EXPECT_EQ(0, getLocalIP(ip, sizeof ip));
  EXPECT_EQ(0, getLocalNumericAddress(numeric, sizeof numeric));
  EXPECT_EQ(2, FakeResolver::ipv4LookUps);
  EXPECT_EQ(2, FakeResolver::anyLookUps);
}

TEST(HostRoutines, AHostNameThatCannotBeHadIsEmptyAndAskedOncePerMinute) {
  FakeResolver fake;
  FakeResolver::hostNameFails = true;
  char name[64] = "x", ip[16] = "x";
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(0, getLocalHostName(name, sizeof name));
    EXPECT_STREQ("", name);
    ASSERT_EQ(1, getLocalIP(ip, sizeof ip));
  }
  EXPECT_EQ(1, FakeResolver::hostNames);
  EXPECT_EQ(0, FakeResolver::ipv4LookUps);  // no name, nothing to look up
  FakeResolver::hostNameFails = false;
  FakeResolver::now += kHostLookupRetrySeconds;
  ASSERT_EQ(0, getLocalHostName(name, sizeof name));
  EXPECT_STREQ("fakehost", name);
  EXPECT_EQ(2, FakeResolver::hostNames);
}

namespace {

// A resolver that does not answer until the test lets it, as a name server
// that never answers would; counts its questions.
struct HeldResolver {
  static std::mutex lock;
  static std::condition_variable changed;
  static bool released;
  static int questions;
  static int hostName(char* name, size_t length) {
    snprintf(name, length, "%s", "heldhost");
    return 0;
  }
  static int addressInfo(const char*, const struct addrinfo* hints, struct addrinfo** result) {
    std::unique_lock<std::mutex> hold(lock);
    ++questions;
    changed.wait(hold, [] { return released; });
    struct addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("127.0.0.1", nullptr, &numeric, result);
  }
  static void release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
  HeldResolver() {
    released = false;
    questions = 0;
    const HostResolver r{hostName, addressInfo, nullptr, nullptr};
    setHostResolver(&r);
  }
  ~HeldResolver() {
    release();
    setHostResolver(nullptr);
  }
};
std::mutex HeldResolver::lock;
std::condition_variable HeldResolver::changed;
bool HeldResolver::released;
int HeldResolver::questions;

}  // namespace

TEST(HostRoutines, AResolverThatDoesNotAnswerHoldsNoCallerAndItsLateAnswerIsKept) {
  HeldResolver held;
  // The calls run on a thread of their own so that a call stuck in the
  // resolver shows as a failure here instead of a hung test.
  std::promise<std::string> answered;
  std::future<std::string> texts = answered.get_future();
  std::thread caller([&] {
    char ip[16] = "x", numeric[128] = "x", name[64] = "";
    std::string seen;
    for (int i = 0; i < 20; ++i) {
      seen += std::to_string(getLocalIP(ip, sizeof ip)) + ip + "/";
      seen += std::to_string(getLocalNumericAddress(numeric, sizeof numeric)) + numeric + "/";
    }
    getLocalHostName(name, sizeof name);
    answered.set_value(seen + name);
  });
  const bool returned = texts.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  HeldResolver::release();
  caller.join();
  ASSERT_TRUE(returned) << "a caller waited for the resolver";
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "1/1/";
  EXPECT_EQ(expected + "heldhost", texts.get());
  {
    std::lock_guard<std::mutex> hold(HeldResolver::lock);
    EXPECT_EQ(2, HeldResolver::questions);  // one per text, however often asked
  }

  // Once the resolver answers, the texts come from the cache.
  char ip[16] = "", numeric[128] = "";
  for (int i = 0; i < 6000 && (getLocalIP(ip, sizeof ip) != 0 ||
                               getLocalNumericAddress(numeric, sizeof numeric) != 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_STREQ("127.0.0.1", ip);
  EXPECT_STREQ("127.0.0.1", numeric);
  std::lock_guard<std::mutex> hold(HeldResolver::lock);
  EXPECT_EQ(2, HeldResolver::questions);
}
