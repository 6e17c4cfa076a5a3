// The host-context anchor: attach fails without a host; the fake host fills
// the context at its offsets, answers VALIDATE and makes the local path work.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingBackend.h"
#include "yhb.h"
#include "yhb_host.h"

namespace {

// Little-endian 16-bit read; for example, bytes 09 00 give 9.
uint16_t word16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Without a host, attach fails, leaves the context null, and every setting compares false.
TEST(HostContext, AttachFailsWithoutAHost) {
  YHB_RemoveFakeHost();
  uint32_t arg = 0;
  unsigned char* context = nullptr;
  EXPECT_NE(0, _ctx1ab.attach(&arg, &context, 0));
  EXPECT_EQ(nullptr, context);
  EXPECT_EQ(0, _ctx1ab.settingIs("VALIDATE", "NO"));
}

TEST(HostContext, FakeHostFillsTheContextAtItsOffsets) {
  YHB_FakeHost host;
  host.flags = 0x110;
  host.localHub = "LOCAL_HUB";
  host.zhxName = "ZHX01";
  host.validate = "YES";
  host.warehouses = {"ZHX01", "WAREHOUSE_2"};
  YHB_InstallFakeHost(host);
  uint32_t arg = 0;
  unsigned char* c = nullptr;
  ASSERT_EQ(0, _ctx1ab.attach(&arg, &c, 0));
  ASSERT_NE(nullptr, c);
  uint32_t flags;
  // The context layout: flags at byte 4; the local hub text at 8, with its length in the word at
  // 72; the warehouse count at 88; then one entry every 140 bytes, each a length word at 100
  // followed by the text at 102.
  std::memcpy(&flags, c + 4, 4);
  EXPECT_EQ(0x110u, flags);
  EXPECT_EQ(9, word16(c + 72));
  EXPECT_EQ("LOCAL_HUB", std::string(reinterpret_cast<char*>(c + 8), word16(c + 72)));
  EXPECT_STREQ("ZHX01", reinterpret_cast<char*>(c + 102));
  EXPECT_EQ(2, word16(c + 88));
  EXPECT_EQ(11, word16(c + 100 + 140));
  EXPECT_EQ("WAREHOUSE_2", std::string(reinterpret_cast<char*>(c + 102 + 140), 11));
  // The value comparison ignores case, so "yes" matches "YES".
  EXPECT_EQ(1, _ctx1ab.settingIs("VALIDATE", "yes"));
  EXPECT_EQ(0, _ctx1ab.settingIs("VALIDATE", "NO"));
  YHB_RemoveFakeHost();
}

TEST(HostContext, LocalPathReachesTheHostsHub) {
  auto backend = std::make_shared<RecordingBackend>();
  YHB_HubInfo hub;
  hub.name = "ZHX01";
  hub.node = "LOCAL_HUB";
  hub.address = "ip:127.0.0.1[1918]";
  hub.attributes = {{103, 600}};
  backend->addHub(hub);
  YHB_SetBackend(backend);
  YHB_Handle path;
  // A path with no NCS part is not located until a host names a local hub; the hub with that node
  // then serves the path.
  EXPECT_EQ(YHB_NOT_LOCATED, sql1cpth("QY/DS:{SERVER=SRVR01 USER=YSZ}", sql1cpli(), &path));
  YHB_FakeHost host;
  host.localHub = "LOCAL_HUB";
  host.zhxName = "ZHX01";
  YHB_InstallFakeHost(host);
  ASSERT_EQ(YHB_OK, sql1cpth("QY/DS:{SERVER=SRVR01 USER=YSZ}", sql1cpli(), &path));
  int32_t value = 0;
  EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(path, 103, &value));
  EXPECT_EQ(600, value);
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
  YHB_RemoveFakeHost();
  YHB_SetBackend(nullptr);
}

}  // namespace
