// A fixture that points the hub client library at a fake hub.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client_settings.h"
#include "fake_hub.h"
#include "vuvi.h"

class HubClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.ok());
    setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
    setenv("YQZA_DCH_PORT", std::to_string(hub.port()).c_str(), 1);
    ASSERT_EQ(0, DCH_api_init());
    vuvi::setReplyTimeoutMsForTest(3000);
  }
  void TearDown() override {
    DCH_api_destroy();
    vuvi::setReplyTimeoutMsForTest(0);
  }

  // Answers every request of `type` with `reply`.
  void answer(uint16_t type, const std::string& reply) {
    hub.setHandler([type, reply](fakehub::FakeHub& h, const fakehub::Message& m) {
      if (m.requestType() == type) h.reply(m, reply);
    });
  }

  fakehub::FakeHub hub;
};
