// The end of the main loop: the agent's stop handler runs while its requests
// are still open, before any of them is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ogx.h"
#include "toy_table.h"
#include "ygw_test.h"

namespace {

std::atomic<int> g_handlerCalls{0};
std::atomic<int> g_destroyedInHandler{-1};
std::atomic<bool> g_openInHandler{false};
unsigned long g_handle = 0;

void stopHandler() {
  g_handlerCalls++;
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    g_destroyedInHandler = toyProbe().destroyed;
  }
  YGW_OpenParams params;
  params.table = "TOYTAB";
  unsigned long h = 0;
  std::string err;
  // No request opens once the loop has ended.
  g_openInHandler = YGW_Open(params, &h, &err, 2000) == 0;
}

TEST(StopOrder, StopHandlerRunsOnceBeforeAnyRequestCloses) {
  YGW_TestReset();
  toyProbe().reset();
  g_handlerCalls = 0;
  OGX_RegisterAgentLoader([] { return static_cast<int>(toy_toytab_register()); });
  ASSERT_EQ(0, OGX_RegisterStopHandler(stopHandler));
  YGW_SetConsolePort(-1);
  int rc = -1;
  std::thread loop([&] { rc = ygwmain(0, nullptr); });
  ASSERT_TRUE(YGW_WaitRunning(5000));

  YGW_OpenParams params;
  params.table = "TOYTAB";
  std::string err;
  ASSERT_EQ(0, YGW_Open(params, &g_handle, &err)) << err;
  int destroyedBefore;
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    destroyedBefore = toyProbe().destroyed;
  }
  OGX_Shutdown(1);
  loop.join();
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1, g_handlerCalls.load());
  // The open request was still alive while the handler ran; closed after.
  EXPECT_EQ(destroyedBefore, g_destroyedInHandler.load());
  EXPECT_FALSE(g_openInHandler.load());
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    EXPECT_EQ(toyProbe().constructed, toyProbe().destroyed);
  }
  YGW_TestReset();
  toyProbe().reset();
}

}  // namespace
