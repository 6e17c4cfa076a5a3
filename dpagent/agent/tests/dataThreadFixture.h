// Test support for the provider data thread: a sample registry and a table
// manager list around the provider-table fixture, and groups of APPA 06.01.00
// whose data threads wait at the fake hub.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "providerTableFixture.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "waitOnDP.h"

namespace tabletest {

// Row: ORIGINNODE 32, Name text 8 at 32, Count int 4 at 40, Key text 4 at 44.
constexpr int kDataRowSize = 48;

class DataThreadFixture : public ProviderTableTest {
 protected:
  explicit DataThreadFixture(int retryWaitMs) : _retryWaitMs(retryWaitMs) {}

  void SetUp() override {
    ProviderTableTest::SetUp();
    waitOnDP_setRetryWaitMs(_retryWaitMs);
    registry = new samplesList();
    setSamplesList(registry);
    setTableManagerList(new tableManagerList());
  }
  void TearDown() override {
    entries.clear();  // stops the data threads
    YGW_TestReset();
    setSamplesList(nullptr);
    delete registry;
    delete getTableManagerList();
    setTableManagerList(nullptr);
    waitOnDP_setRetryWaitMs(3000);
    YQZ0_UpdateProductSpec(YQZ2_INSTANCE_NAME, nullptr);
    ProviderTableTest::TearDown();
  }

  // A group of APPA 06.01.00; its data thread's wait at the fake hub gives
  // the address records are sent to.
  userDataInfo* group(char sampleType = 'P', const char* name = "GROUP1") {
    const std::string token = std::string(name) + "," + sampleType + ",60,ASFS";
    entries.emplace_back(new userDataListEntry(nullptr, "APPA01", token.c_str(), "06.01.00",
                                               "06.01.00"));
    EXPECT_EQ(entries.back()->addAttrInfo("Name,D,8:Count,A,4:@Key,D,4", nullptr), 0);
    Datagram d;
    EXPECT_TRUE(hub.receiveRequest(DCH_dc_waitOnData, &d));
    EXPECT_EQ(FakeHub::texts(d, DCH_attrGroup), std::vector<std::string>{name});
    client = d.from;
    return entries.back()->getUDI();
  }
  void online(userDataInfo* u, const char* source) {
    ASSERT_NE(registry->onlineEntry("APPA", u->getTableName(), u->getAttrGroup(), "01", source,
                                    nullptr),
              nullptr);
  }
  void send(const Record& r) { hub.send(client, r.bytes()); }
  static int32_t count(const char* row) {
    int32_t v;
    memcpy(&v, row + 40, 4);
    return v;
  }

  samplesList* registry = nullptr;
  std::vector<std::unique_ptr<userDataListEntry>> entries;
  sockaddr_in client{};

 private:
  int _retryWaitMs;
};

}  // namespace tabletest
