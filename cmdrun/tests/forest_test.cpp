/*
 * Tests ProcessForest over a process list that the test builds through FakeProcesses, plus one run
 * over the real list. Each fixture test installs the fake source, marks 9000 and 8999 as this
 * process and its parent, and adds pid 1 with parent 0. It then builds the forest and checks the
 * links between nodes and what each collector returns. The collectors fill a NodeList in walk
 * order, which the helpers turn into pids for comparison.
 */
#include "ProcessForest.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "CmdrunTestSupport.h"

namespace {

using cmdrun::NodeList;
using cmdrun::ProcessForest;
using cmdrun_test::FakeProcesses;
using cmdrun_test::pidsOf;
using Pids = std::vector<pid_t>;

constexpr pid_t kSelf = 9000;
constexpr pid_t kParent = 8999;

class ForestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // From here on the forest reads processes through the fake list; TearDown clears the source
    // again, so the RealForest test below reads the real list.
    win::setProcessSource(&procs);
    forest.setOwnPids(kSelf, kParent);
    procs.add(1, "init", 0);
  }
  void TearDown() override { win::setProcessSource(nullptr); }

  size_t build() {
    size_t count = 0;
    EXPECT_TRUE(forest.buildProcessForest(count));
    return count;
  }
  Pids byName(const std::string& name) {
    NodeList found;
    forest.collectByName(forest.processRoot(), name, found);
    return pidsOf(found);
  }
  Pids orphansByName(const std::string& name) {
    NodeList found;
    forest.collectOrphansByName(forest.processRoot(), name, found);
    return pidsOf(found);
  }
  Pids byPid(pid_t id) {
    NodeList found;
    const cmdrun::ProcessNode* node = forest.find(id);
    // A pid missing from the forest passes start time 0; a present one passes its own start time,
    // which the walk compares with the start times of processes that name it as parent.
    forest.collectByPid(forest.processRoot(), id, node ? node->startTime : 0, found);
    return pidsOf(found);
  }
  Pids subtree() {
    NodeList found;
    forest.collectSubtree(forest.processRoot(), found);
    return pidsOf(found);
  }
  // The pids of a chain of siblings.
  static Pids chain(const cmdrun::ProcessNode* node) {
    Pids pids;
    // Follows nextSibling only, so the children of the nodes in the chain are not listed.
    for (; node; node = node->nextSibling) pids.push_back(node->pid);
    return pids;
  }

  FakeProcesses procs;
  ProcessForest forest;
};

TEST_F(ForestTest, AChildBeforeItsParentStaysAtTheTopAndIsStillCollectedByParentId) {
  procs.add(5, "early", 20);   // its parent 20 comes later in pid order
  procs.add(20, "cmd", 1);
  procs.add(21, "late", 20);
  procs.add(30, "other", 1);
  // Five nodes: 1, 5, 20, 21 and 30; the root with pid 0 is not counted.
  EXPECT_EQ(build(), 5u);

  const cmdrun::ProcessNode* root = forest.processRoot();
  EXPECT_EQ(root->pid, 0);
  // 5 is placed while there is no node for its parent 20 yet, so it ends up as a sibling of the
  // root and is not moved below 20 later.
  EXPECT_EQ(chain(root), (Pids{0, 5}));              // the top-level chain
  EXPECT_EQ(chain(root->firstChild), (Pids{1}));     // parent id 0: below the root
  EXPECT_EQ(chain(forest.find(1)->firstChild), (Pids{20, 30}));
  EXPECT_EQ(chain(forest.find(20)->firstChild), (Pids{21}));
  // prev points to the parent for a first child and to the previous sibling otherwise: 21 is 20's
  // first child, 30 follows 20, and 5 follows the root.
  EXPECT_EQ(forest.find(21)->prev, forest.find(20));
  EXPECT_EQ(forest.find(30)->prev, forest.find(20));
  EXPECT_EQ(forest.find(5)->prev, root);

  // The walk takes 20 with its subtree, then finds 5 at the top level by its parent id 20, so the
  // stray child comes last.
  EXPECT_EQ(byPid(20), (Pids{20, 21, 5}));
}

TEST_F(ForestTest, ProcessesThatCannotBeOpenedAreLeftOutAndZombiesKept) {
  procs.add(10, "mine", 1);
  procs.add(11, "foreign", 1, 100, 'S', EPERM);
  procs.add(12, "vanished", 1, 100, 'S', ESRCH);
  procs.add(13, "zombie", 10, 100, 'Z', 0);
  // 11 (EPERM) and 12 (ESRCH) are dropped, leaving 1, 10 and 13.
  EXPECT_EQ(build(), 3u);
  EXPECT_NE(forest.find(10), nullptr);
  EXPECT_EQ(forest.find(11), nullptr);
  EXPECT_EQ(forest.find(12), nullptr);
  ASSERT_NE(forest.find(13), nullptr);
  // The fake gives no exe link for a zombie, so this name comes from the process name in the stat
  // line.
  EXPECT_EQ(forest.find(13)->exeName, "zombie");
  EXPECT_EQ(forest.find(10)->exeName, "mine");
}

TEST_F(ForestTest, AForestWithoutNamesStillLinksAndCollectsByPid) {
  procs.add(20, "cmd", 1, 500);
  procs.add(21, "child", 20, 600);
  size_t count = 0;
  // With false the build reads no names: parents and start times still come from stat, but exeName
  // stays empty and name collectors find nothing.
  ASSERT_TRUE(forest.buildProcessForest(count, false));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(forest.find(21)->exeName, "");
  EXPECT_EQ(forest.find(21)->startTime, 600u);
  EXPECT_EQ(byPid(20), (Pids{20, 21}));
  EXPECT_EQ(byName("child"), Pids{});
  EXPECT_EQ(build(), 3u);  // with names again
  EXPECT_EQ(byName("child"), (Pids{21}));
}

TEST_F(ForestTest, AnUnreadableListFailsTheBuild) {
  procs.add(10, "mine", 1);
  procs.readable = false;
  size_t count = 7;
  EXPECT_FALSE(forest.buildProcessForest(count));
  // A failed build sets the count to 0 rather than leaving the caller's 7.
  EXPECT_EQ(count, 0u);
}

TEST_F(ForestTest, CollectorsWalkDepthFirstEachNodeBeforeItsChildren) {
  procs.add(100, "a", 1);
  procs.add(110, "X", 100);
  procs.add(111, "Z", 110);
  procs.add(112, "X", 110);
  procs.add(120, "Y", 100);
  procs.add(121, "X", 120);
  procs.add(200, "b", 1);
  procs.add(210, "X", 200);
  procs.add(211, "X", 210);
  build();

  // Pre-order: each node, then its children in order, then its next sibling.
  EXPECT_EQ(subtree(), (Pids{100, 110, 111, 112, 120, 121, 200, 210, 211}));
  // A match is taken with its subtree; 112 and 211 come with their parent.
  EXPECT_EQ(byName("X"), (Pids{110, 111, 112, 121, 210, 211}));
  EXPECT_EQ(byPid(100), (Pids{100, 110, 111, 112, 120, 121}));
  EXPECT_EQ(byPid(120), (Pids{120, 121}));
  // The walk starts at any chain: here the children of 100.
  NodeList found;
  forest.collectSubtree(forest.find(110), found);
  // From 110 the walk also follows its sibling 120, but never climbs to 100.
  EXPECT_EQ(pidsOf(found), (Pids{110, 111, 112, 120, 121}));
}

TEST_F(ForestTest, NamesMatchExactlyWithLetterCaseAndExtension) {
  procs.add(10, "crh-helper", 1);
  procs.add(11, "crh-helper.exe", 1);
  procs.add(12, "CRH-HELPER", 1);
  procs.add(13, "crh-help", 1);
  build();
  struct Case {
    const char* name;
    Pids taken;
  } cases[] = {
      {"crh-helper", {10}},     {"crh-helper.exe", {11}}, {"CRH-HELPER", {12}},
      {"Crh-Helper", {}},       {"crh-help", {13}},       {"crh-helpe", {}},
      {"crh-helper ", {}},      {"", {}},
  };
  // Matching is exact; the empty name matches nothing.
  for (const Case& c : cases) EXPECT_EQ(byName(c.name), c.taken) << "name \"" << c.name << "\"";
}

TEST_F(ForestTest, AnOrphanIsANodeWhoseParentIsGone) {
  struct Case {
    const char* what;
    pid_t parent;
    char parentState;  // 0: no such parent
    int parentProbe;
    bool orphan;
  } cases[] = {
      {"parent is pid 1", 1, 0, 0, true},
      {"parent missing", 700, 0, 0, true},
      {"parent a zombie", 700, 'Z', 0, true},
      {"parent may not be opened (EPERM)", 700, 'S', EPERM, false},
      {"parent running", 700, 'S', 0, false},
  };
  for (const Case& c : cases) {
    procs.procs.clear();
    procs.add(1, "init", 0);
    // With parentState 0 no pid 700 is added, so 700 is missing.
    if (c.parentState) procs.add(700, "parent", 1, 100, c.parentState, c.parentProbe);
    procs.add(710, "crh-sleeper", c.parent);
    procs.add(711, "crh-below", 710);
    build();
    // An orphan is taken with its subtree, hence 711.
    EXPECT_EQ(orphansByName("crh-sleeper"), c.orphan ? (Pids{710, 711}) : Pids{}) << c.what;
    // isParentGone is static and cannot use the forest; under EPERM, 700 is absent from the forest
    // yet counts as present.
    EXPECT_EQ(ProcessForest::isParentGone(c.parent), c.orphan) << c.what;
  }
}

TEST_F(ForestTest, OrphansAreLookedForBelowLivingMatches) {
  procs.add(20, "crh-s", 1);     // an orphan itself
  procs.add(30, "keeper", 1);
  procs.add(31, "crh-s", 30);    // parent alive: spared
  procs.add(40, "gone-soon", 1, 100, 'Z');
  procs.add(41, "crh-s", 40);    // parent a zombie: an orphan below a zombie
  procs.add(50, "crh-s", 1, 100, 'Z');  // ended, not yet reaped: no orphan
  procs.add(60, "crh-s", 700, 100, 'Z');
  build();
  // 20 and 41 are orphans, and 31's parent is alive; 50 and 60 are zombies themselves, so they are
  // skipped whatever their parent; "crh-S" differs in letter case.
  EXPECT_EQ(orphansByName("crh-s"), (Pids{20, 41}));
  EXPECT_EQ(orphansByName("crh-S"), Pids{});
}

TEST_F(ForestTest, AChildIdStartedBeforeTheCommandIsNotPulledIn) {
  procs.add(250, "stale-top", 300, 400);   // before the command in pid order
  procs.add(260, "young-top", 300, 6000);
  procs.add(300, "cmd", 1, 5000);
  procs.add(301, "same-tick", 300, 5000);  // started in the same tick: taken
  procs.add(302, "stale-under", 300, 4999);
  procs.add(303, "below-stale", 302, 6000);
  procs.add(304, "young", 300, 7000);
  procs.add(305, "grandchild", 304, 100);  // below a taken child: no guard
  build();
  // The forest still links 302 under 300; the start-time guard acts only in the walk.
  EXPECT_EQ(chain(forest.find(300)->firstChild), (Pids{301, 302, 304}));
  // 301 shares 300's start time 5000 and is taken; 302 (4999) started earlier and is skipped with
  // its child 303; 305 (start 100) comes in below 304, since only direct children are checked; at
  // the top level 250 (400) is skipped and 260 (6000) is taken after the subtree.
  EXPECT_EQ(byPid(300), (Pids{300, 301, 304, 305, 260}));
}

TEST_F(ForestTest, PidsZeroAndOneThisProcessAndItsParentAreNeverCollected) {
  procs.add(1, "X", 0);
  procs.add(30, "Y", 1);
  procs.add(kParent, "X", 30);
  procs.add(kSelf, "X", kParent);
  procs.add(9001, "X", kSelf);
  procs.add(9002, "Y", kParent);
  build();
  // The tree is 1 > 30 > kParent > kSelf > 9001, plus kParent > 9002; the excluded nodes are
  // skipped, but their children are still walked.
  EXPECT_EQ(subtree(), (Pids{30, 9001, 9002}));
  // 1, kParent and kSelf are named X, yet only 9001 is taken.
  EXPECT_EQ(byName("X"), (Pids{9001}));
  EXPECT_EQ(byName("Y"), (Pids{30, 9001, 9002}));
  EXPECT_EQ(byPid(kParent), (Pids{9002}));  // kSelf is passed over, 9001 is not its match
  EXPECT_EQ(byPid(kSelf), (Pids{9001}));
  // Here 9001 comes in as part of 30's subtree, although byPid(kParent) leaves it out.
  EXPECT_EQ(byPid(1), (Pids{30, 9001, 9002}));  // 1 itself is left out
  for (pid_t pid : {0, 1, static_cast<int>(kSelf), static_cast<int>(kParent)}) {
    EXPECT_FALSE(forest.mayCollect(pid)) << pid;
  }
  EXPECT_EQ(orphansByName("X"), Pids{});  // pid 1 has parent 0, but is pid 1
}

TEST(RealForest, TheRealListHoldsThisProcessWhichIsNeverCollected) {
  ProcessForest forest;
  size_t count = 0;
  ASSERT_TRUE(forest.buildProcessForest(count));
  ASSERT_NE(forest.find(getpid()), nullptr);
  // More than this process alone.
  EXPECT_GT(count, 1u);
  const cmdrun::ProcessNode* self = forest.find(getpid());
  EXPECT_EQ(self->parentPid, getppid());
  NodeList found;
  // Even when asked for this process's own name, the collectors must leave out this process, its
  // parent and pid 1.
  forest.collectByName(forest.processRoot(), self->exeName, found);
  forest.collectSubtree(forest.processRoot(), found);
  for (const cmdrun::ProcessNode* node : found) {
    EXPECT_NE(node->pid, getpid());
    EXPECT_NE(node->pid, getppid());
    EXPECT_NE(node->pid, 1);
  }
}

}  // namespace
