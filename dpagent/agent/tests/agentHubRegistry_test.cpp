// The agent's answers to the hub's calls (agentHubRegistry): they reach the
// registries that start-up publishes, and do nothing without them.
#include <gtest/gtest.h>

#include <cstring>

#include "agentHubRegistry.h"
#include "agentRegistries.h"
#include "atomicSituations.h"
#include "samplesList.h"
#include "tableManagerList.h"

namespace {

// removeAtomicEventList returns true only when the named situation currently holds a value list,
// and drops only that list. It returns false for one already dropped, one with no values, an
// unknown name, and when no registry is published, as shown below.
TEST(AgentHubRegistry, RuleStopDropsOnlyThatSituationsAtomicValues) {
  atomicSituationList atomics;
  setAtomicSituationList(&atomics);
  atomicSituationEntry* sit = atomics.addEntry("Sit_A", 2);
  ASSERT_NE(sit, nullptr);
  ASSERT_NE(sit->addAtomicEventList(), nullptr);
  ASSERT_NE(atomics.addEntry("Sit_B", 2)->addAtomicEventList(), nullptr);
  ASSERT_NE(atomics.addEntry("Sit_C", 2), nullptr);  // no values yet
  agentHubRegistry registry;
  EXPECT_TRUE(registry.removeAtomicEventList("Sit_A"));
  EXPECT_EQ(sit->getAtomicEventList(), nullptr);
  EXPECT_NE(atomics.findEntry("Sit_B")->getAtomicEventList(), nullptr);
  EXPECT_FALSE(registry.removeAtomicEventList("Sit_A"));  // already dropped
  EXPECT_FALSE(registry.removeAtomicEventList("Sit_C"));
  EXPECT_FALSE(registry.removeAtomicEventList("Sit_X"));
  // Once the registry is unpublished the call finds nothing, so Sit_B keeps its values.
  setAtomicSituationList(nullptr);
  EXPECT_FALSE(registry.removeAtomicEventList("Sit_B"));
  EXPECT_NE(atomics.findEntry("Sit_B")->getAtomicEventList(), nullptr);
}

// With both registries null, every lookup returns false or null and clearPriorData answers
// kNotCleared.
TEST(AgentHubRegistry, WithoutRegistriesNothingIsFoundOrCleared) {
  setSamplesList(nullptr);
  setTableManagerList(nullptr);
  agentHubRegistry registry;
  EXPECT_FALSE(registry.hasSamplesList());
  EXPECT_FALSE(registry.getSamplesListEntry("MYA", "G1", "HOST1"));
  // Eleven bytes for the table name that clearPriorData may write back.
  char table[11] = "x";
  EXPECT_EQ(registry.clearPriorData("MYA", "G1", "HOST1", table), dchAgentRegistry::kNotCleared);
  EXPECT_EQ(registry.getApplNameList(), nullptr);
}

TEST(AgentHubRegistry, EntriesAreThoseOfThePublishedSampleRegistry) {
  samplesList samples;
  setSamplesList(&samples);
  agentHubRegistry registry;
  EXPECT_TRUE(registry.hasSamplesList());
  // Before onlineEntry the registry holds no entry, so the lookup fails; afterwards the same names
  // find it.
  EXPECT_FALSE(registry.getSamplesListEntry("MYA", "G1", "HOST1"));
  ASSERT_NE(samples.onlineEntry("MYAPP", "MYAG101", "G1", "01", "HOST1", nullptr), nullptr);
  EXPECT_TRUE(registry.getSamplesListEntry("MYA", "G1", "HOST1"));
  char table[11] = "";
  // With an entry that has no data list, clearPriorData answers kNoDataList and writes the entry's
  // table name, MYAG101, into the buffer.
  EXPECT_EQ(registry.clearPriorData("MYA", "G1", "HOST1", table), dchAgentRegistry::kNoDataList);
  EXPECT_STREQ(table, "MYAG101");
  // Unpublished before the local registry goes out of scope, so no freed pointer stays published.
  setSamplesList(nullptr);
}

}  // namespace
