// YRP_FAMILIES sets which families are valid and their order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "yrp.h"

namespace {

const int g_setting = setenv("YRP_FAMILIES", "ip.pipe,bogus,ip,ip.pipe", 1);

TEST(Families, TheSettingsOrderWithoutRepeatsOrUnknownNames) {
  ASSERT_EQ(0, g_setting);
  uint32_t families[8], count = 8;
  status__t st = 1;
  socket__valid_families(&count, families, &st);
  EXPECT_EQ(0u, st);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(socket__ip_pipe, families[0]);
  EXPECT_EQ(socket__internet, families[1]);
}

}  // namespace
