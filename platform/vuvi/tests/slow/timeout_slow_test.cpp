// The reply time-out from its setting, in whole real seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fake_hub.h"
#include "vuvi.h"

// The time-out setting itself, in whole seconds.
TEST(DpTimeoutSettingTest, StalledHubGivesActionDataStatusFiveAfterTheSetting) {
  // The stalled hub gives dp_actionData no answer, so it can only end through the time-out.
  fakehub::FakeHub hub;
  ASSERT_TRUE(hub.ok());
  setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
  setenv("YQZA_DCH_PORT", std::to_string(hub.port()).c_str(), 1);
  // One second; the elapsed time is checked against 900 ms, allowing for coarse clocks.
  setenv("YQZA_DCH_TIMEOUT", "1", 1);
  ASSERT_EQ(0, DCH_api_init());
  int status = 0;
  char* row = nullptr;
  int fill = 0;
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Action_ID", "1", 1, 'D'));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DP_TIMEOUT, dp_actionData(&status, 5, 0x11, &row, 1, 0));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(DP_STATUS_TIMEOUT, status);
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  // Unset before destroy, so tests run after this one get the default time-out.
  unsetenv("YQZA_DCH_TIMEOUT");
  DCH_api_destroy();
}
