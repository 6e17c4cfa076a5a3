// Looking up an application's definitions by its key (the first three
// characters of the name), held (acquireUDL) and not (getUDLPtr).
#include <gtest/gtest.h>

#include <string>

#include "applicationProbeList.h"

namespace {

// The list only hands these pointers back: stand-ins, never dereferenced.
int g_payroll = 0;
int g_other = 0;
userDataList* const kPayroll = reinterpret_cast<userDataList*>(&g_payroll);
userDataList* const kOther = reinterpret_cast<userDataList*>(&g_other);

struct lookupCase {
  const char* name;
  userDataList* expected;
};

TEST(ProbeListLookupTest, DefinitionsAreFoundByTheApplicationKey) {
  applicationProbeList list;
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYROLL", PROBE_STARTED, kPayroll)));
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("OTHER", PROBE_STARTED, kOther)));
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("EMPTYAP", PROBE_STARTED, nullptr)));

  const lookupCase cases[] = {
      {"PAYROLL", kPayroll},  // the whole name
      {"PAY", kPayroll},      // the key alone
      {"PAY00", kPayroll},    // key and release, as a remote file names it
      {"OTHXY", kOther},
      {"PA", nullptr},        // shorter than the key: no match
      {"XYZ", nullptr},       // no such application
      {"EMP", nullptr},       // an entry without definitions yet
      {"", nullptr},
  };
  for (const lookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, list.getUDLPtr(c.name));
    applDataStore* const sentinel = reinterpret_cast<applDataStore*>(&g_other);
    applDataStore* store = sentinel;  // acquireUDL sets it on every path
    EXPECT_EQ(c.expected, list.acquireUDL(c.name, &store));
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, store);
    } else {
      ASSERT_NE(nullptr, store);
      ASSERT_NE(sentinel, store);
      EXPECT_EQ(std::string(store->applName).compare(0, 3, std::string(c.name), 0, 3), 0);
      EXPECT_EQ(1, store->udlUsers);
      applicationProbeList::releaseUDL(store);
      // The release ended the hold: no reader is left to wait for.
      EXPECT_EQ(0, store->udlUsers);
      EXPECT_TRUE(applicationProbeList::waitForUDLReaders(store));
    }
  }
}

TEST(ProbeListLookupTest, NoNameFindsNothing) {
  applicationProbeList list;
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYROLL", PROBE_STARTED, kPayroll)));
  EXPECT_EQ(nullptr, list.getUDLPtr(nullptr));
  applDataStore* store = nullptr;
  EXPECT_EQ(nullptr, list.acquireUDL(nullptr, &store));
  EXPECT_EQ(nullptr, store);
  // A null release is nothing.
  applicationProbeList::releaseUDL(nullptr);
}

TEST(ProbeListLookupTest, TheWholeNameStillDecidesForTheOtherOperations) {
  // The key lookup must not leak into find(): the full-name operations keep
  // telling PAYROLL from PAYBACK.
  applicationProbeList list;
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYROLL", PROBE_STARTED, kPayroll)));
  EXPECT_EQ(PROBE_NOT_FOUND, list.searchProbes("PAY"));
  EXPECT_EQ(PROBE_NOT_FOUND, list.searchProbes("PAYBACK"));
  EXPECT_EQ(nullptr, list.getApplDataStore("PAY"));
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYBACK", PROBE_NOT_STARTED, nullptr)));
  EXPECT_EQ(2, list.getNoOfElements());
  EXPECT_EQ(PROBE_STARTED, list.searchProbes("PAYROLL"));
  EXPECT_EQ(PROBE_NOT_STARTED, list.searchProbes("PAYBACK"));
}

}  // namespace
