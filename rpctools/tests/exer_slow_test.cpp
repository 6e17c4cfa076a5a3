// yrpexer 3 with the sleeps between its passes: a long run ends clean.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Program.h"

namespace {

TEST(ExerciserSlow, ThreeThreadsRunToTheirEndWithoutBadOrFailedCalls) {
  const uint32_t llb = freePort();
  setenv("YRP_LLB_PORT", std::to_string(llb).c_str(), 1);
  setenv("YRP_GLB_PORT", std::to_string(freePort(llb)).c_str(), 1);
  Program server(YRPEXED, {});
  ASSERT_TRUE(server.waitForError("YRPEXED08I Ready", 10000)) << server.err();
  // On a fixed clock each pass counts as taking no time and sleeps its
  // thread's number of seconds: a pass's sleep grows by 17 s for every
  // second it takes, so on a loaded machine the run would wait minutes.
  // The limit only guards against a hang.
  setenv("YGW_TEST_CLOCK", "1700000000", 1);
  Program client(YRPEXER, {"3"});
  unsetenv("YGW_TEST_CLOCK");
  ASSERT_EQ(0, client.wait(280000)) << client.err();
  std::string err = client.err();
  size_t end = err.rfind('\r');
  ASSERT_NE(std::string::npos, end);
  size_t begin = err.rfind('\r', end - 1);
  std::string last = err.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1);
  char* at = const_cast<char*>(last.c_str()) + 1;
  unsigned long f[7];
  for (unsigned long& v : f) v = strtoul(at, &at, 10);
  // Threads 1, 2, 3 run 2, 4, 6 passes of 1000 calls: 6000 of each operation.
  EXPECT_EQ(6000u, f[2]) << last;
  EXPECT_EQ(6000u, f[3]) << last;
  EXPECT_EQ(0u, f[4] + f[5] + f[6]) << last;
  Finished stop = runToEnd(YRPEXER, {"0"});
  EXPECT_EQ(0, stop.status);
  EXPECT_EQ(0, server.wait(10000));
}

}  // namespace
