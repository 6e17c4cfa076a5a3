/*
 * Checks that the registration depth starts at zero, refuses going below it, and is separate in a
 * new thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ysqerr.h"

TEST(YsqErrorContext, RegistrationsNestPerThread) {
  EXPECT_EQ(0, ysqerDepth());
  EXPECT_EQ(-1, ysqerdm());
  EXPECT_EQ(0, ysqercm());
  EXPECT_EQ(0, ysqercm());
  int other = -1;
  std::thread([&] { other = ysqerDepth(); }).join();
  EXPECT_EQ(0, other);
  EXPECT_EQ(2, ysqerDepth());
  EXPECT_EQ(0, ysqerdm());
  EXPECT_EQ(0, ysqerdm());
  EXPECT_EQ(0, ysqerDepth());
  EXPECT_EQ(-1, ysqerdm());
}
