// Proxy requests, per-node requests, request distribution, table
// descriptions, row buffers and the sample intake, in one process with the
// registration list and without any agent: nodes are registered by hand
// (hosts, subnodes, RPC bindings whose status is 0), and the request
// manager's queues are held by blocking tasks of the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSTable.h"
#include "OGX_SampleIntake.h"
#include "OGX_StandaloneProxy.h"
#include "ProxyRequest.h"
#include "Proxy_ThresholdArray.h"
#include "RPCBind.h"
#include "RegistrationList.h"
#include "RequestImp.h"
#include "RequestManager.h"
#include "RowBuffer.h"
#include "qdk1.h"
#include "qkv1.h"
#include "qwl1.h"
#include "reg_test_util.h"
#include "sample_client.h"

namespace {

// Same polling as in the RPC tests, but every 5 ms and with a 60 s default.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// An RPC binding whose status is 0: a node that registered but whose
// binding went inactive.
class InactiveRPCBind : public RPCBind {
 public:
  // A registered RPC binding whose status is forced to 0 after construction. The level and
  // affinity are passed through, so the filtering tests can use them.
  InactiveRPCBind(const char* node, const TestAddress& a, int32_t level, const char* affinity)
      : RPCBind(node, 1, level, affinity, &a.addr, a.length, nullptr) {
    _status = 0;
  }
};

// A gate that test tasks wait on, and the order in which tasks ran.
struct TaskLog {
  // Guards every field of TaskLog. The condition variable below wakes waiters whenever `open`,
  // `running` or `order` changes.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  std::vector<std::string> order;
};
// Shared by every test in this file; SetUp closes the gate and clears the order under the mutex.
TaskLog g_tasks;

// Holds its node's queue: it counts itself as running and notifies, so that holdQueue sees it
// started, then waits for the gate. The 10 s limit lets a forgotten gate release the queue on its
// own.
void* blockingTask(void*) {
  std::unique_lock<std::mutex> lock(g_tasks.mutex);
  ++g_tasks.running;
  g_tasks.cv.notify_all();
  g_tasks.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_tasks.open; });
  --g_tasks.running;
  return nullptr;
}

// Records the node and the owner's sample type of the request it is given.
void* recordingTask(void* argument) {
  // Entries are "node:sampleType". The demand-start test expects "H1:3" for a demand request and
  // "H1:1" for a routine one.
  auto* r = static_cast<RequestImp*>(argument);
  std::lock_guard<std::mutex> lock(g_tasks.mutex);
  g_tasks.order.push_back(std::string(r->node()) + ":" + std::to_string(r->owner()->SampleType()));
  g_tasks.cv.notify_all();
  return nullptr;
}

// Records like recordingTask once a demand request's task has recorded (or
// after 2 s): a demand task dequeued first then records first, although it
// runs beside the queue's routine tasks.
void* afterDemandTask(void* argument) {
  {
    // Waits for an entry ending in ":3", the demand request's record in the demand-start test.
    // This makes the routine tasks record later even when they run alongside the demand task.
    std::unique_lock<std::mutex> lock(g_tasks.mutex);
    g_tasks.cv.wait_for(lock, std::chrono::seconds(2), [] {
      for (const auto& o : g_tasks.order)
        if (o.size() > 2 && o.compare(o.size() - 2, 2, ":3") == 0) return true;
      return false;
    });
  }
  return recordingTask(argument);
}

// Callback for QYOGX_ForEachRegistration that appends each node name to the vector in `user`.
int collectName(void* user, RegBind* b) {
  static_cast<std::vector<std::string>*>(user)->push_back(b->node());
  return 0;
}

class ProxyRequests : public ::testing::Test {
 protected:
  // The registration list and the request machinery are created once and kept for every test in
  // the suite, including the SampleIntake tests.
  static void SetUpTestSuite() {
    QYOGX_CreateRegistrationList();
    ProxyRequest::Initialize();
  }
  // Registrations from earlier tests are removed. The gate is closed and the recorded order
  // cleared so that a new test starts from an empty log.
  void SetUp() override {
    std::vector<std::string> names;
    QYOGX_ForEachRegistration(collectName, &names);
    for (const auto& n : names) QYOGX_RemoveRegistration(n.c_str());
    std::lock_guard<std::mutex> lock(g_tasks.mutex);
    g_tasks.open = false;
    g_tasks.order.clear();
  }
  // The gate is opened first so that any task still blocked on it finishes before the requests it
  // refers to are destroyed.
  void TearDown() override {
    openGate();
    for (ProxyRequest* r : _requests) {
      r->Destroy();
      r->DropHandle();
    }
    QKV1_ClearTestClock();
  }
  // A host binding given to the request manager. Starting its target fails with YPZ_NOT_REGISTERED
  // (see the first per-node test).
  void host(const char* node) {
    ASSERT_EQ(0, QYOGX_AddRegistration(new HostBind(node)));
    ASSERT_EQ(0, YPZ_AddNode(node));
  }
  // The subnode is not given to the manager; requests for it go to the target of its parent, the
  // thru node.
  void subnode(const char* node, const char* parent) {
    ASSERT_EQ(0, QYOGX_AddRegistration(new SubnodeBind(node, parent, "aff", "YP", "06.10", 0)));
  }
  void inactive(const char* node, int32_t level = 0, const char* affinity = "aff") {
    ASSERT_EQ(0, QYOGX_AddRegistration(new InactiveRPCBind(node, TestAddress("ip:127.0.0.1[9]"), level, affinity)));
    ASSERT_EQ(0, YPZ_AddNode(node));
  }
  // A request for APPL.TABLE1 with a 120-byte table description.
  ProxyRequest* request(int demand = 0) {
    // A nonzero `demand` picks the demand constructor; the demand-start test shows this gives
    // sample type PROXYREQ_SAMPLE_DEMAND.
    auto* r = demand ? new ProxyRequest(demand) : new ProxyRequest();
    r->SetApplication("APPL");
    r->SetTable("TABLE1");
    r->SetSituation("SIT1");
    auto* t = new DSTable("TABLE1");
    t->AddColumn(new DSColumn("COUNT", DSCOL_INT32_496, 4, 0));
    t->AddColumn(new DSColumn("NAME", DSCOL_CHAR_448, 96, 4));
    t->AddColumn(new DSColumn("EXTRA", DSCOL_CHAR_448, 16, 100));
    t->AddColumn(new DSColumn("LAST", DSCOL_INT32_496, 4, 116));
    r->SetTableDescription(t);
    _requests.push_back(r);
    return r;
  }
  // The handle of the node's target (0 without one).
  uint32_t targetHandle(ProxyRequest* r, const char* node) {
    // The use taken by UseTarget is dropped again before returning, so the handle does not keep
    // the target alive.
    RequestImp* t = r->UseTarget(node);
    uint32_t h = t != nullptr ? t->proxyHandle() : 0;
    BaseDrop(t);
    return h;
  }
  // "(none)" stands for both a missing target and a target without a subnode list.
  std::string subnodeList(ProxyRequest* r, const char* node) {
    RequestImp* t = r->UseTarget(node);
    std::string list = t != nullptr && t->subnodeList() != nullptr ? t->subnodeList() : "(none)";
    BaseDrop(t);
    return list;
  }
  // Waits until the target of `node` reaches `state`; its reason then.
  int32_t waitState(ProxyRequest* r, const char* node, int32_t state) {
    // The target's use is held while polling, and the reason is read afterwards; the function
    // returns -1 when the node has no target.
    RequestImp* t = r->UseTarget(node);
    EXPECT_NE(nullptr, t) << node;
    if (t == nullptr) return -1;
    bool reached = waitFor([&] { return t->status() == state; });
    EXPECT_TRUE(reached) << node << " state " << t->status() << " wanted " << state;
    int32_t reason = t->reason();
    BaseDrop(t);
    return reason;
  }
  // A blocking task is queued on the target's node and the test waits until it runs, so every
  // later task for that node waits behind it until openGate.
  void holdQueue(RequestImp* on) {
    ASSERT_EQ(0, YPZ_QueueTask(blockingTask, on));
    std::unique_lock<std::mutex> lock(g_tasks.mutex);
    ASSERT_TRUE(g_tasks.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_tasks.running > 0; }));
  }
  // Opens the gate and wakes every blocked task; TearDown calls it too.
  void openGate() {
    std::lock_guard<std::mutex> lock(g_tasks.mutex);
    g_tasks.open = true;
    g_tasks.cv.notify_all();
  }
  // Waits up to 60 s for at least `n` entries and returns a copy of the log, which may hold fewer
  // entries if the wait timed out.
  std::vector<std::string> taskOrder(size_t n) {
    std::unique_lock<std::mutex> lock(g_tasks.mutex);
    g_tasks.cv.wait_for(lock, std::chrono::seconds(60), [n] { return g_tasks.order.size() >= n; });
    return g_tasks.order;
  }
  std::vector<ProxyRequest*> _requests;
};

// Requests of 0 or fewer threads give 10, values from 2 to 100 are kept, and 101 is cut to 100
// with a warning pair. Each case records the trace on its own.
TEST(ProxyRequestThreads, CountsAreKeptBetweenOneAndAHundred) {
  struct Case {
    int asked, used;
    bool warned;
  } cases[] = {{0, 10, false}, {-3, 10, false}, {2, 2, false}, {100, 100, false}, {101, 100, true}};
  for (const Case& c : cases) {
    TraceCapture trace;
    EXPECT_EQ(c.used, ProxyRequestThreadCount(c.asked)) << c.asked;
    std::string warning = "Double check YPZNUMTHREADS in your yhbcnfg file, it is asking for " +
                          std::to_string(c.asked) +
                          " threads which may be more than you intended";
    EXPECT_EQ(c.warned, trace.saw(warning)) << trace.all();
    EXPECT_EQ(c.warned, trace.saw("Using the max default number of threads instead."));
  }
}

// ---- per-node requests ---------------------------------------------------------

TEST_F(ProxyRequests, StartOnAnUnregisteredOrHostNodeFailsWithNotRegistered) {
  // A host binding cannot be started, so its target fails the start with YPZ_NOT_REGISTERED.
  host("H1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("H1"));
  ASSERT_EQ(0, r->Start());
  EXPECT_EQ(int32_t(YPZ_NOT_REGISTERED), waitState(r, "H1", REQIMP_START_FAILED));
  // The stand-in made for a node nobody registered fails the same way.
  RequestImp* lone = QYOGX_NewRequestForNode(r->Handle(), "NOBODY", r);
  ASSERT_NE(nullptr, lone);
  EXPECT_EQ(nullptr, lone->binding());
  EXPECT_EQ(YPZ_NOT_REGISTERED, lone->requestStart());
  EXPECT_EQ(REQIMP_START_FAILED, lone->status());
  lone->BaseDestroy();
  BaseDrop(lone);
}

// Both the start and the stop of an inactive binding fail with YPZ_BINDING_INACTIVE. StopNode on a
// node that has no target returns PROXYREQ_NOT_FOUND without queueing anything.
TEST_F(ProxyRequests, InactiveBindingFailsTheStartAndTheStop) {
  inactive("R1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("R1"));
  ASSERT_EQ(0, r->Start());
  EXPECT_EQ(int32_t(YPZ_BINDING_INACTIVE), waitState(r, "R1", REQIMP_START_FAILED));
  ASSERT_EQ(0, r->StopNode("R1"));
  EXPECT_EQ(int32_t(YPZ_BINDING_INACTIVE), waitState(r, "R1", REQIMP_STOP_FAILED));
  EXPECT_EQ(PROXYREQ_NOT_FOUND, r->StopNode("R2"));
}

TEST_F(ProxyRequests, NoRetriesLeftFailsRestartAndRestop) {
  host("H1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("H1"));
  RequestImp* t = r->UseTarget("H1");
  ASSERT_NE(nullptr, t);
  // On a new target, Restart and Restop fail at once with YPZ_NO_RETRIES, setting the failed
  // status without queueing a task.
  t->Restart();
  EXPECT_EQ(REQIMP_START_FAILED, t->status());
  EXPECT_EQ(int32_t(YPZ_NO_RETRIES), t->reason());
  t->Restop();
  EXPECT_EQ(REQIMP_STOP_FAILED, t->status());
  EXPECT_EQ(int32_t(YPZ_NO_RETRIES), t->reason());
  BaseDrop(t);
}

TEST_F(ProxyRequests, StaleBindingCheck) {
  inactive("R1");
  host("H1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("R1"));
  ASSERT_EQ(0, r->AddTarget("H1"));
  RequestImp* rpc = r->UseTarget("R1");
  RequestImp* stub = r->UseTarget("H1");
  ASSERT_NE(nullptr, rpc);
  ASSERT_NE(nullptr, stub);
  TraceCapture trace;
  // An RPC binding with status 0 whose target exists is reported stale, along with a trace line.
  EXPECT_EQ(YPZ_STALE_BINDING, rpc->checkForStaleBinding());
  EXPECT_TRUE(trace.saw("Binding status is inactive for node <R1> but the ZHW is active."))
      << trace.all();
  // A host target is never stale. CheckRegBind(nullptr) returns 1 and writes a single dump of the
  // request.
  EXPECT_EQ(0u, stub->checkForStaleBinding());
  EXPECT_EQ(1, stub->CheckRegBind(nullptr));
  EXPECT_EQ(1, trace.count("NULL RegBind pointer found in RequestImp object", true));
  EXPECT_EQ(1, trace.count("******End of RequestImp dump******", true));
  BaseDrop(rpc);
  BaseDrop(stub);
  // A bound binding is not stale.
  RegBindRef bound(newRpc("R2", "ip:127.0.0.1[9]"));
  // A binding made by newRpc has its own status 1 and is not stale. The RPC_Request built on it
  // belongs to no proxy request, so it is destroyed and dropped here.
  ASSERT_EQ(1, bound->ownStatus());
  RequestImp* live = new RPC_Request(r->Handle(), "R2", r, bound.get());
  EXPECT_EQ(0u, live->checkForStaleBinding());
  live->BaseDestroy();
  BaseDrop(live);
}

// This test follows one target's use count through its removal.
TEST_F(ProxyRequests, HandlesKeepARequestUntilItsLastDrop) {
  host("H1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("H1"));
  uint32_t h = targetHandle(r, "H1");
  ASSERT_NE(0u, h);
  // UseRequestImp adds one use, bringing the count to 2, and QWL1_Owner ties the handle to the
  // proxy request's own handle.
  EXPECT_EQ(1, QWL1_TestUseCount(h));  // the proxy request's
  RequestImp* used = UseRequestImp(h);  // a manager routine's
  ASSERT_NE(nullptr, used);
  EXPECT_EQ(2, QWL1_TestUseCount(h));
  EXPECT_EQ(r->Handle(), QWL1_Owner(h));
  EXPECT_EQ(0, r->StopAndRemoveNode("H1"));  // stop queued, target removed and retired
  EXPECT_EQ(0, r->TargetCount());
  // Once removed, the handle no longer resolves, but the object stays alive for the caller that
  // still holds a use.
  EXPECT_EQ(nullptr, UseRequestImp(h));
  EXPECT_STREQ("H1", used->node());  // still alive for its user
  // The queued stop task takes a use and gives it back. Waiting for the count to return to 1 makes
  // sure the task has finished before the last use is dropped.
  ASSERT_TRUE(waitFor([&] { return QWL1_TestUseCount(h) == 1; }));  // the stop task ran
  BaseDrop(used);
  EXPECT_EQ(-1, QWL1_TestUseCount(h));  // deleted at the last drop
}

// The start is queued behind a blocking task, and the request is destroyed while that start waits.
TEST_F(ProxyRequests, ADestroyedRequestLivesUntilItsTargetsTasksHaveRun) {
  host("H1");
  auto* r = new ProxyRequest();  // destroyed here, not in TearDown
  r->SetTable("TABLE1");
  r->SetTableDescription(new DSTable("TABLE1"));
  ASSERT_EQ(0, r->AddTarget("H1"));
  uint32_t owner = r->Handle();
  uint32_t target = targetHandle(r, "H1");
  RequestImp* t = r->UseTarget("H1");
  holdQueue(t);
  BaseDrop(t);
  ASSERT_EQ(0, r->Start());
  r->Destroy();
  r->DropHandle();
  // The owner handle no longer resolves, yet the owner is kept by the single use its target holds.
  EXPECT_EQ(nullptr, ProxyRequest::UseHandle(owner));
  EXPECT_EQ(1, QWL1_TestUseCount(owner));  // the target's
  openGate();
  // The start task reports its failure to the owner, then both go.
  EXPECT_TRUE(waitFor([&] { return QWL1_TestUseCount(target) == -1; }));
  // The start task reports to the owner and then gives up its use; after that the target and the
  // owner are both deleted, shown by a use count of -1.
  EXPECT_EQ(-1, QWL1_TestUseCount(owner));
}

// ---- distribution -----------------------------------------------------------------

TEST_F(ProxyRequests, StopQueuedWhileItsStartWaitsIsAbsorbed) {
  // The stop must be issued while REQIMP_FLAG_START_QUEUED is still set; it is then absorbed into
  // the waiting start, which it cancels, instead of being queued as a stop.
  inactive("R1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("R1"));
  RequestImp* t = r->UseTarget("R1");
  ASSERT_NE(nullptr, t);
  uint32_t h = t->proxyHandle();
  holdQueue(t);
  uint32_t cancelled = YPZ_CancelledStarts();
  TraceCapture trace;
  ASSERT_EQ(0, r->Start());
  EXPECT_NE(0u, t->flags() & REQIMP_FLAG_START_QUEUED);
  ASSERT_EQ(0, r->Stop());
  // The global count of cancelled starts rises by exactly one.
  EXPECT_EQ(cancelled + 1, YPZ_CancelledStarts());
  EXPECT_NE(0u, t->flags() & REQIMP_FLAG_START_CANCELLED);
  EXPECT_EQ(3, QWL1_TestUseCount(h));  // ours, the list's and the waiting start's
  openGate();
  // Once released, the cancelled start fails with YPZ_START_CANCELLED. Its use is given back,
  // leaving 2, and the queued flag is cleared.
  EXPECT_EQ(int32_t(YPZ_START_CANCELLED), waitState(r, "R1", REQIMP_START_FAILED));
  EXPECT_TRUE(waitFor([&] { return QWL1_TestUseCount(h) == 2; }));
  EXPECT_EQ(0u, t->flags() & REQIMP_FLAG_START_QUEUED);
  EXPECT_EQ(1, trace.count("Cancelling START req", true)) << trace.all();
  BaseDrop(t);
}

// H1's queue is held while two routine tasks and then one demand task are queued. The demand task
// is expected to record first, even though it was queued last, so the order is "H1:3" then the two
// "H1:1" entries.
TEST_F(ProxyRequests, DemandStartGoesToTheHeadOfItsNodesQueue) {
  host("H1");
  ProxyRequest* routine = request();
  ProxyRequest* demand = request(1);
  EXPECT_EQ(PROXYREQ_SAMPLE_DEMAND, demand->SampleType());
  ASSERT_EQ(0, routine->AddTarget("H1"));
  ASSERT_EQ(0, demand->AddTarget("H1"));
  RequestImp* a = routine->UseTarget("H1");
  RequestImp* b = demand->UseTarget("H1");
  holdQueue(a);
  ASSERT_EQ(0, YPZ_QueueTask(afterDemandTask, a));
  ASSERT_EQ(0, YPZ_QueueTask(afterDemandTask, a));
  ASSERT_EQ(0, YPZ_QueueTask(recordingTask, b));
  openGate();
  std::vector<std::string> expected = {"H1:3", "H1:1", "H1:1"};
  EXPECT_EQ(expected, taskOrder(3));
  BaseDrop(a);
  BaseDrop(b);
}

// LATE is registered, but YPZ_AddNode is never called for it, so queueing a task for it returns 1
// and traces the missing node.
TEST_F(ProxyRequests, TasksOfANodeNeverAddedAreRefused) {
  ASSERT_EQ(0, QYOGX_AddRegistration(new HostBind("LATE")));  // not given to the manager
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("LATE"));
  RequestImp* t = r->UseTarget("LATE");
  ASSERT_NE(nullptr, t);
  TraceCapture trace;
  EXPECT_EQ(1, YPZ_QueueTask(recordingTask, t));
  EXPECT_TRUE(trace.saw("Unable to find node object \"LATE\" on ReqMgrNodeList.")) << trace.all();
  // A start that cannot be queued fails with the refusal and keeps no use.
  t->Start();
  EXPECT_EQ(REQIMP_START_FAILED, t->status());
  EXPECT_EQ(1, t->reason());
  EXPECT_EQ(2, QWL1_TestUseCount(t->proxyHandle()));
  BaseDrop(t);
  // YPZ_AddNode refuses an empty node name with 1.
  EXPECT_EQ(1, YPZ_AddNode(""));
}

// H1's queue is held while H2's task runs, so "H2:1" is recorded first. Opening the gate lets H1's
// task record second.
TEST_F(ProxyRequests, TwoNodesRunInParallelAndOneNodeInOrder) {
  host("H1");
  host("H2");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("H1"));
  ASSERT_EQ(0, r->AddTarget("H2"));
  RequestImp* one = r->UseTarget("H1");
  RequestImp* two = r->UseTarget("H2");
  holdQueue(one);
  ASSERT_EQ(0, YPZ_QueueTask(recordingTask, one));
  ASSERT_EQ(0, YPZ_QueueTask(recordingTask, two));
  // H2's task runs while H1's queue is held.
  std::vector<std::string> first = {"H2:1"};
  EXPECT_EQ(first, taskOrder(1));
  openGate();
  std::vector<std::string> both = {"H2:1", "H1:1"};
  EXPECT_EQ(both, taskOrder(2));
  // One node's tasks run one after another in queue order.
  std::atomic<int> active{0}, most{0};
  struct Step {
    std::atomic<int>* active;
    std::atomic<int>* most;
  };
  // The counters are reached through a static because a lambda without captures is needed to pass
  // as a plain task function.
  static Step step;
  step = {&active, &most};
  auto overlapTask = [](void* argument) -> void* {
    int now = ++*step.active;
    int seen = step.most->load();
    // Raises `most` to `now` only while `now` is larger; a failed compare_exchange_weak reloads
    // `seen` and the loop tries again.
    while (now > seen && !step.most->compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --*step.active;
    return recordingTask(argument);
  };
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, YPZ_QueueTask(overlapTask, one));
  EXPECT_EQ(6u, taskOrder(6).size());
  // The two earlier entries plus the four tasks give 6 records. A peak of 1 shows that H1's tasks
  // never overlapped.
  EXPECT_EQ(1, most.load());
  BaseDrop(one);
  BaseDrop(two);
}

// ---- subnodes ------------------------------------------------------------------------

TEST_F(ProxyRequests, SubnodesShareTheirThruNodesTarget) {
  // Both subnodes map to T1's single target. A second AddTarget("A") is traced once as a duplicate
  // and is not added to the list again.
  inactive("T1");
  subnode("A", "T1");
  subnode("B", "T1");
  QKV1_SetTestClock(100);
  ProxyRequest* r = request();
  TraceCapture trace;
  ASSERT_EQ(0, r->AddTarget("A"));
  ASSERT_EQ(0, r->AddTarget("B"));
  ASSERT_EQ(0, r->AddTarget("A"));
  EXPECT_EQ(1, r->TargetCount());
  EXPECT_EQ("A,B,", subnodeList(r, "T1"));
  EXPECT_EQ(1, trace.count("Duplicate Subnode Name <A> "));

  RequestImp* t = r->UseTarget("T1");
  ASSERT_NE(nullptr, t);
  // The returned text starts with two spaces, then the request's instructions (empty here), then
  // ",SUBNODES(list)SNLUPD(clock)". The caller frees it with free().
  char* text = r->BuildInstructionsForNode(t, 0);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("  ,SUBNODES(A,B,)SNLUPD(100)", text);
  free(text);
  r->AddInstructions("SEL(X)");
  text = r->BuildInstructionsForNode(t, 0);
  EXPECT_STREQ("  SEL(X),SUBNODES(A,B,)SNLUPD(100)", text);
  free(text);
  EXPECT_TRUE(t->IsSubnode("B"));
  EXPECT_FALSE(t->IsSubnode("C"));
  BaseDrop(t);
}

TEST_F(ProxyRequests, FullSubnodeListGrowsWithItsContentKept) {
  host("H1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("H1"));
  RequestImp* t = r->UseTarget("H1");
  ASSERT_NE(nullptr, t);
  std::string expected;
  // 79 names of 7 characters and a comma fill 632 of 640 bytes.
  for (int i = 0; i < 79; ++i) {
    // Each name "SUB0000" to "SUB0078" is 7 characters; with its comma, 79 × 8 = 632 bytes.
    char name[16];
    snprintf(name, sizeof name, "SUB%04d", i);
    t->AppendSubnodeList(name);
    expected += std::string(name) + ",";
  }
  EXPECT_EQ(640u, t->listLength());
  t->AppendSubnodeList("LASTNAME");  // 632 + 9 + 1 > 640
  expected += "LASTNAME,";
  EXPECT_EQ(1280u, t->listLength());
  EXPECT_EQ(expected, std::string(t->subnodeList()));
  // Appending an empty name leaves the list unchanged.
  t->AppendSubnodeList("");
  EXPECT_EQ(expected, std::string(t->subnodeList()));
  BaseDrop(t);
}

// Removing A from T1's target replaces it with a new request listing only "B,", and the old handle
// stops resolving. Removing B, the last subnode, removes T1's target altogether; later removals
// return PROXYREQ_NOT_FOUND.
TEST_F(ProxyRequests, RemovingSubnodesRestartsThenStopsAndRemovesTheThruNode) {
  host("T1");
  subnode("A", "T1");
  subnode("B", "T1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("A"));
  ASSERT_EQ(0, r->AddTarget("B"));
  uint32_t first = targetHandle(r, "T1");
  ASSERT_EQ(0, r->StopAndRemoveNode("A"));
  EXPECT_EQ("B,", subnodeList(r, "T1"));
  EXPECT_NE(first, targetHandle(r, "T1"));  // restarted as a new request
  EXPECT_EQ(nullptr, UseRequestImp(first));
  ASSERT_EQ(0, r->StopAndRemoveNode("B"));
  EXPECT_EQ(0, r->TargetCount());
  EXPECT_EQ(PROXYREQ_NOT_FOUND, r->StopAndRemoveNode("B"));
  EXPECT_EQ(PROXYREQ_NOT_FOUND, r->RemoveSubnode("A", "T1"));
}

// Adding C while A holds T1's target replaces that target with a new one listing "A,C,", so the
// count of targets stays 1 and the old handle is retired.
TEST_F(ProxyRequests, StartNewNodeReplacesTheThruNodesTargetByOneThatHoldsBoth) {
  host("T1");
  host("H2");
  subnode("A", "T1");
  subnode("C", "T1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("A"));
  uint32_t old = targetHandle(r, "T1");
  ASSERT_EQ(0, r->StartNewNode("C"));
  EXPECT_EQ(1, r->TargetCount());
  EXPECT_EQ("A,C,", subnodeList(r, "T1"));
  EXPECT_NE(old, targetHandle(r, "T1"));
  EXPECT_EQ(nullptr, UseRequestImp(old));
  // Duplicates are ignored as success; unregistered nodes are refused.
  uint32_t now = targetHandle(r, "T1");
  // Starting C again leaves the same target handle. H2 adds a second target once, and its repeat
  // returns 0 without adding another.
  EXPECT_EQ(0, r->StartNewNode("C"));
  EXPECT_EQ(now, targetHandle(r, "T1"));
  EXPECT_EQ(0, r->StartNewNode("H2"));
  EXPECT_EQ(0, r->StartNewNode("H2"));
  EXPECT_EQ(2, r->TargetCount());
  EXPECT_EQ(PROXYREQ_REFUSED, r->StartNewNode("NOBODY"));
}

// For an unregistered node, StartPersistNode refuses the start and clears the handle it was given
// (99 becomes 0). For H1, it returns the new target's handle with status REQIMP_PERSIST_START.
TEST_F(ProxyRequests, PersistStartsAndRestarts) {
  host("H1");
  ProxyRequest* r = request();
  uint32_t handle = 99;
  EXPECT_EQ(PROXYREQ_REFUSED, r->StartPersistNode("GHOST", &handle));
  EXPECT_EQ(0u, handle);
  ASSERT_EQ(0, r->StartPersistNode("H1", &handle));
  EXPECT_EQ(targetHandle(r, "H1"), handle);
  RequestImp* t = r->UseTarget("H1");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(REQIMP_PERSIST_START, t->status());
  RequestImp* made = nullptr;
  uint32_t madeHandle = 0;
  // RestartPersist puts a new target in place of the old one, with a new handle, persist value 7,
  // the persist flag and status PERSIST_START. The old handle is retired, and deleted once the
  // test drops the last use.
  ASSERT_EQ(0, r->RestartPersist(t, &made, &madeHandle, 7));
  ASSERT_NE(nullptr, made);
  EXPECT_NE(handle, madeHandle);
  EXPECT_EQ(madeHandle, targetHandle(r, "H1"));
  EXPECT_EQ(7, made->persistValue());
  EXPECT_NE(0u, made->flags() & REQIMP_FLAG_PERSIST);
  EXPECT_EQ(REQIMP_PERSIST_START, made->status());
  EXPECT_EQ(nullptr, UseRequestImp(handle));  // the old one is retired
  BaseDrop(made);
  BaseDrop(t);
  EXPECT_EQ(-1, QWL1_TestUseCount(handle));
  // A null target gives PROXYREQ_NOT_FOUND, and H1 still has exactly one target.
  EXPECT_EQ(PROXYREQ_NOT_FOUND, r->RestartPersist(nullptr, &made, &madeHandle, 1));
  EXPECT_EQ(1, r->TargetCount());
}

// ---- proxy requests ------------------------------------------------------------------

TEST_F(ProxyRequests, AllAddsEveryRegisteredNodeAndUnregisteredTargetsCount) {
  // A failed AddTarget of an unknown node adds no target but counts one bad target. "*ALL" then
  // adds N1, N2 and T1; subnode A goes into T1's list instead of getting a target, giving 3
  // targets. The bad-target count stays at 1.
  host("N1");
  host("N2");
  host("T1");
  subnode("A", "T1");
  ProxyRequest* r = request();
  EXPECT_EQ(PROXYREQ_NOT_FOUND, r->AddTarget("GHOST"));
  EXPECT_EQ(1, r->BadTargets());
  EXPECT_EQ(0, r->TargetCount());
  ASSERT_EQ(0, r->AddTarget("*ALL"));
  EXPECT_TRUE(r->AllNodes());
  EXPECT_EQ(3, r->TargetCount());
  EXPECT_NE(0u, targetHandle(r, "N1"));
  EXPECT_NE(0u, targetHandle(r, "N2"));
  EXPECT_EQ("A,", subnodeList(r, "T1"));
  EXPECT_EQ(1, r->BadTargets());
}

TEST_F(ProxyRequests, FilterTargetByColumnFunctions) {
  // `base` is 39 characters, so each case's extra character sits at index 39 of the affinity.
  // FilterTarget returns 1 when it keeps a binding from getting the request; VersionMasks pairs
  // that result with "Disallowing distribution".
  std::string base(39, '0');
  struct Case {
    const char* what;
    uint32_t functions;
    int32_t level;
    std::string affinity;
    bool subnode;
    int expected;
  } cases[] = {
      {"CHANGE, digit 0 at 40", PROXYREQ_CHANGE, 0, base + "0", false, 1},
      {"CHANGE, digit with bit 16", PROXYREQ_CHANGE, 0, base + "G", false, 0},
      {"CHANGE, digit without bit 16", PROXYREQ_CHANGE, 0, base + "F", false, 1},
      {"CHANGE, not a digit", PROXYREQ_CHANGE, 0, base + ".", false, 0},
      {"CHANGE, short affinity", PROXYREQ_CHANGE, 0, "01", false, 0},
      {"SEARCH, level bit 4", PROXYREQ_SEARCH, 4, "aff", false, 0},
      {"SEARCH, no level bit 4", PROXYREQ_SEARCH, 3, "aff", false, 1},
      {"SEARCH, subnode", PROXYREQ_SEARCH, 4, "aff", true, 1},
      {"no functions", 0, 0, base + "0", true, 0},
  };
  // One request serves every case; only its column functions change between them.
  ProxyRequest* r = request();
  for (const Case& c : cases) {
    RegBindRef b(c.subnode ? static_cast<RegBind*>(new SubnodeBind("S", "T", c.affinity.c_str(),
                                                                    "YP", "1", c.level))
                           : newRpc("N", "ip:127.0.0.1[9]", 1, c.level, c.affinity.c_str()));
    r->SetColumnFunctions(c.functions);
    // In the CHANGE cases, '0' and 'F' at index 39 are filtered out, while 'G', '.', and an
    // affinity too short to have index 39 pass. SEARCH filters an RPC binding of level 3 but
    // passes level 4 and any subnode. With no functions, nothing is filtered.
    EXPECT_EQ(c.expected, r->FilterTarget(b.get(), nullptr)) << c.what;
  }
  // A null binding is always filtered out.
  EXPECT_EQ(1, r->FilterTarget(nullptr, nullptr));
}

TEST_F(ProxyRequests, VersionMasks) {
  ProxyRequest* r = request();
  EXPECT_FALSE(r->IsVersioningRequired());
  // With no requested versions both masks are 0, so even an empty affinity passes.
  RegBindRef empty(newRpc("N", "ip:127.0.0.1[9]", 1, 0, ""));
  EXPECT_EQ(0, r->FilterTarget(empty.get(), nullptr));  // masks 0 and 0: no check

  // "12" sets mask 1 for the affinity's first character and mask 2 for the character after the
  // 32-character pad, at index 33.
  ASSERT_EQ(0, r->SetReqVersions("12"));
  EXPECT_TRUE(r->IsVersioningRequired());
  std::string pad(32, 'x');
  struct Case {
    std::string affinity;
    bool supported;
  } cases[] = {
      {"1" + pad + "0", true},    // first digit 1 meets mask 1
      {"2" + pad + "0", false},   // 2 & 1 = 0 and 0 & 2 = 0
      {"2" + pad + "2", true},    // second digit 2 meets mask 2
      {"0" + pad + "0", false},   // both 0: the second counts as 1
      {"." + pad + "2", false},   // a first character that is no digit
  };
  for (const Case& c : cases) EXPECT_EQ(c.supported, r->IsSupportedVersion(c.affinity.c_str())) << c.affinity;
  // With first mask 0 and second mask 3, an affinity of "0…0" passes because its second 0 counts
  // as 1.
  ASSERT_EQ(0, r->SetReqVersions("03"));
  EXPECT_TRUE(r->IsSupportedVersion(("0" + pad + "0").c_str()));  // 1 & 3
  // A mask string that starts with a non-digit is refused with 1 and leaves the masks as they
  // were.
  EXPECT_EQ(1, r->SetReqVersions(".1"));
  EXPECT_TRUE(r->IsSupportedVersion(("0" + pad + "0").c_str()));  // unchanged

  ASSERT_EQ(0, r->SetReqVersions("12"));
  TraceCapture trace;
  // Once versions are required, an empty affinity is filtered out with a trace line.
  EXPECT_EQ(1, r->FilterTarget(empty.get(), nullptr));
  EXPECT_TRUE(trace.saw("No affinity found for RegBind. Disallowing distribution."));
  RegBindRef good(newRpc("N", "ip:127.0.0.1[9]", 1, 0, ("1" + pad + "0").c_str()));
  EXPECT_EQ(0, r->FilterTarget(good.get(), nullptr));
  // A subnode list is checked too: a name with no registration, or a list holding only spaces and
  // commas, filters out a binding that would otherwise pass.
  EXPECT_EQ(1, r->FilterTarget(good.get(), "GHOST,"));
  EXPECT_TRUE(trace.saw("Invalid subnode <GHOST>.")) << trace.all();
  EXPECT_EQ(1, r->FilterTarget(good.get(), " , "));
  EXPECT_TRUE(trace.saw("No subnodes found in subnode list < , >.")) << trace.all();
}

TEST_F(ProxyRequests, GetPredicatesChoosesByLevelAndInternationalisation) {
  // 39 zeros followed by '8' is an affinity whose binding reports internationalised(); "aff" gives
  // one that does not.
  std::string i18n = std::string(39, '0') + "8";
  auto* text = new Proxy_ThresholdArray();
  auto* filter = new Proxy_ThresholdArray();
  auto* alternate = new Proxy_ThresholdArray();
  ProxyRequest* r = request();
  RegBindRef intl(newRpc("I", "ip:127.0.0.1[9]", 1, 3, i18n.c_str()));
  RegBindRef plain(newRpc("P", "ip:127.0.0.1[9]", 1, 3, "aff"));
  RegBindRef low(newRpc("L", "ip:127.0.0.1[9]", 1, 1, i18n.c_str()));
  ASSERT_TRUE(intl->internationalised());
  ASSERT_FALSE(plain->internationalised());

  // With no predicates set, GetPredicates still returns a default whose plan length is 0.
  OGX_NCS_Thresholds* fallback = r->GetPredicates(intl.get());
  ASSERT_NE(nullptr, fallback);
  EXPECT_EQ(0, fallback->TransmitBlock()->planLen);  // the empty default
  r->SetTextPredicate(text);
  EXPECT_EQ(text, r->GetPredicates(intl.get()));
  r->SetFilterPredicate(filter);
  struct Case {
    RegBind* binding;
    OGX_NCS_Thresholds* expected;
  } withoutAlternate[] = {{intl.get(), filter}, {plain.get(), filter}, {low.get(), text},
                          {nullptr, text}};
  // With a filter predicate but no alternate, bindings of level 3 get the filter, whatever their
  // affinity. A level-1 binding or a null binding gets the text predicate.
  for (const Case& c : withoutAlternate) EXPECT_EQ(c.expected, r->GetPredicates(c.binding));
  // Once an alternate is set, only the level-3 binding that is not internationalised gets it.
  r->SetAlternateFilterPredicate(alternate);
  EXPECT_EQ(filter, r->GetPredicates(intl.get()));
  EXPECT_EQ(alternate, r->GetPredicates(plain.get()));
  EXPECT_EQ(text, r->GetPredicates(low.get()));
}

// Verify checks three things in order: the DSTable, the table name and the targets. Each call
// reports only the first check that fails, prefixed with the request's handle.
TEST_F(ProxyRequests, VerifyFailuresAndTheirTexts) {
  host("N1");
  auto* r = new ProxyRequest();
  _requests.push_back(r);
  TraceCapture trace;
  std::string prefix = "Verify failed <" + std::to_string(r->Handle()) + ">: ";
  // Start with nothing set returns 1 and traces the missing DSTable.
  EXPECT_EQ(1, r->Start());
  EXPECT_TRUE(trace.saw(prefix + "No DSTable.")) << trace.all();
  r->SetTableDescription(new DSTable("TABLE1"));
  EXPECT_EQ(1, r->Verify());
  EXPECT_TRUE(trace.saw(prefix + "No table name has been set."));
  r->SetTable("TABLE1");
  EXPECT_EQ(1, r->Verify());
  EXPECT_TRUE(trace.saw(prefix + "No target nodes have been set."));
  ASSERT_EQ(0, r->AddTarget("N1"));
  EXPECT_EQ(0, r->Verify());
}

TEST_F(ProxyRequests, UpdateSetsThePublicError) {
  host("N1");
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("N1"));
  RequestImp* t = r->UseTarget("N1");
  ASSERT_NE(nullptr, t);
  struct Case {
    bool stop;
    uint32_t reason;
    int32_t publicError;
  } cases[] = {{false, 0x210101f8, 3004}, {false, 0x210101f9, 3004}, {true, 3200, 3200},
               {true, 2999, 3200},        {true, 3000, 3000},        {true, 3501, 3000},
               {true, 3500, 3500}};
  // Both start-failure reasons become public error 3004. For Stopped, the cases show 3000 and 3500
  // kept, 2999 becoming 3200 and 3501 becoming 3000.
  for (const Case& c : cases) {
    if (c.stop)
      t->Stopped(int32_t(c.reason));
    else
      t->startFailed(c.reason);
    EXPECT_EQ(c.publicError, r->PublicError()) << c.reason;
  }
  BaseDrop(t);
}

TEST_F(ProxyRequests, PersistScanPoolRunsTasksUntilShutdown) {
  static std::atomic<int> ran{0};
  auto task = [](void*) -> void* {
    ++ran;
    return nullptr;
  };
  // The task runs once on the persist scan pool.
  ASSERT_EQ(0, YPZ_QueuePersistScan(task, nullptr));
  EXPECT_TRUE(waitFor([] { return ran.load() == 1; }));
  TraceCapture trace;
  // After Shutdown, queueing returns YPZ_NO_PERSIST_POOL and the task does not run again. The pool
  // stays stopped for the remaining tests in this process.
  EXPECT_EQ(0, ProxyRequest::Shutdown());
  EXPECT_TRUE(trace.saw("Stopping persist scan thread pool!")) << trace.all();
  EXPECT_EQ(int(YPZ_NO_PERSIST_POOL), YPZ_QueuePersistScan(task, nullptr));
  EXPECT_EQ(1, ran.load());
}

// Registers the "ypz" console command, which has one "status" subcommand. Running it with empty
// arguments prints exactly "stubbed" and sets the result to 0.
TEST(ProxyConsoleCommand, RegisteredWithStatusAndPrintsStubbed) {
  ASSERT_EQ(0, YPZ_RegisterConsoleCommand());
  QDK1_CommandInfo info;
  ASSERT_EQ(0, QDK1_FindCommand("ypz", &info));
  EXPECT_EQ("Manage YPZ (Remote Agent Proxy)", info.description);
  ASSERT_EQ(1u, info.subcommands.size());
  EXPECT_EQ("status", info.subcommands[0].first);
  EXPECT_EQ("Show component status", info.subcommands[0].second);
  int result = -1;
  // stdout is flushed before the capture is read so that buffered output is included.
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, QDK1_RunCommand("ypz", "", &result));
  fflush(stdout);
  EXPECT_EQ("stubbed", testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, result);
}

// ---- rows ----------------------------------------------------------------------------

TEST(RowBuffers, RowsAreFreedAtTheThirdReadPastTheirEnd) {
  // Six bytes are stored as 2 rows of 3 bytes, so row 1 begins at 'd'. Reads past the last row
  // return null. The first two only count up (ReadCount 2) and keep the rows; the third frees them
  // and resets the row count to 0.
  ReplacingDataHandler handler(3);
  RowBuffer buffer;
  char* rows = new char[6]{'a', 'b', 'c', 'd', 'e', 'f'};
  handler.StoreRows(&buffer, rows, 3, 2);
  ASSERT_NE(nullptr, buffer.NextRow(0, &handler));
  EXPECT_EQ('d', *buffer.NextRow(1, &handler));
  EXPECT_EQ(nullptr, buffer.NextRow(2, &handler));
  EXPECT_EQ(nullptr, buffer.NextRow(2, &handler));
  EXPECT_EQ(2, buffer.ReadCount());
  EXPECT_NE(nullptr, buffer.Rows());
  EXPECT_EQ(nullptr, buffer.NextRow(2, &handler));
  EXPECT_EQ(nullptr, buffer.Rows());
  EXPECT_EQ(0u, buffer.RowCount());
  // New rows replace old ones and start a new count.
  handler.StoreRows(&buffer, new char[3]{'x', 'y', 'z'}, 3, 1);
  // The second store replaces the first one's rows, so 'u' is row 0, and the read count starts
  // again at 0.
  handler.StoreRows(&buffer, new char[3]{'u', 'v', 'w'}, 3, 1);
  EXPECT_EQ('u', *buffer.NextRow(0, &handler));
  EXPECT_EQ(0, buffer.ReadCount());
}

TEST(RowBuffers, AppendingHandlerJoinsRows) {
  AppendingDataHandler handler;
  RowBuffer buffer;
  handler.StoreRows(&buffer, new char[2]{'a', 'b'}, 2, 1);
  // The appending handler adds 2 rows of 2 bytes to the 1 already stored, giving 3 rows that read
  // "abcdef".
  handler.StoreRows(&buffer, new char[4]{'c', 'd', 'e', 'f'}, 2, 2);
  ASSERT_EQ(3u, buffer.RowCount());
  EXPECT_EQ(0, memcmp("abcdef", buffer.Rows(), 6));
  // With this handler, the first read past the end frees the rows at once.
  EXPECT_EQ(nullptr, buffer.NextRow(3, &handler));
  EXPECT_EQ(nullptr, buffer.Rows());
}

TEST(DSTables, RowSizeOffsetsAndCopies) {
  DSTable t("T");
  t.AddColumn(new DSColumn("A", DSCOL_INT32, 4, 8));
  t.AddColumn(new DSColumn("B", DSCOL_CHAR_448, 10, 0));
  // The row size is the largest offset plus length: A gives 8 + 4 = 12 and B only 10.
  EXPECT_EQ(12, t.RowSize());
  // ColumnOffset adds the given base to the column's offset (8 + 10 = 18) and returns 0 for a
  // column the table does not have.
  EXPECT_EQ(18, t.ColumnOffset("A", 10));
  EXPECT_EQ(0, t.ColumnOffset("Z", 10));
  // A requested row size of 40 takes the place of the size computed from the columns, and copies
  // keep it.
  t.SetRequestedRowSize(40);
  EXPECT_EQ(40, t.RowSize());
  DSTable copy(t);
  EXPECT_EQ(2u, copy.Columns().size());
  EXPECT_EQ(40, copy.RowSize());
  EXPECT_STREQ("T", copy.Name());
  // The column name keeps only its first 11 characters.
  DSColumn longName("ABCDEFGHIJKLMNOP", DSCOL_INT32, 4, 0);
  EXPECT_STREQ("ABCDEFGHIJK", longName.name);
}

// The sample stub's transmitted form for `data`.
std::vector<uint8_t> xmitOf(uint32_t handle, int32_t rowSize, int32_t rowCount,
                            const std::string& data, uint32_t* chunks) {
  *chunks = uint32_t((data.size() + OGX_NCS_SAMPLE_CHUNK - 1) / OGX_NCS_SAMPLE_CHUNK);
  // The buffer is a 20-byte header of five int32 words (0, handle, row size, row count, 0) in host
  // order, followed by the data zero-padded to whole chunks. With the 512-byte chunk the RPC test
  // mentions, 300 bytes round up to one chunk.
  std::vector<uint8_t> x(20 + size_t{*chunks} * OGX_NCS_SAMPLE_CHUNK, 0);
  int32_t words[5] = {0, int32_t(handle), rowSize, rowCount, 0};
  memcpy(x.data(), words, sizeof words);
  memcpy(x.data() + 20, data.data(), data.size());
  return x;
}

// Every test starts with N1 registered as a host and targeted by `_r`, and `_h` holds that
// target's handle.
class SampleIntake : public ProxyRequests {
 protected:
  void SetUp() override {
    ProxyRequests::SetUp();
    host("N1");
    _r = request();
    ASSERT_EQ(0, _r->AddTarget("N1"));
    _h = targetHandle(_r, "N1");
  }
  // A handle of 0 means N1's target. The xmit buffer only lives during this call, and the
  // converted rows are the caller's to delete[].
  OGX_NCS_Sample_Data_t convert(uint32_t label, int32_t rowSize, int32_t rowCount,
                                const std::string& data, uint32_t handle = 0) {
    uint32_t chunks = 0;
    std::vector<uint8_t> x = xmitOf(handle ? handle : _h, rowSize, rowCount, data, &chunks);
    OGX_NCS_Sample_Data_t out{};
    OGX_NCS_Sample_Data_t_from_xmit_rep(label, reinterpret_cast<OGX_NCS_Sample_xmit*>(x.data()),
                                        chunks, &out);
    return out;
  }
  ProxyRequest* _r = nullptr;
  uint32_t _h = 0;
};

// The 100-byte rows are widened to the table's 120 bytes, with the last 20 bytes of each row zero,
// so totalBytes is 3 × 120 = 360.
TEST_F(SampleIntake, ShortRowsAreWidenedWithZeroBytes) {
  std::string data = ProxySampleRows(100, 3, rpc__local_label);
  OGX_NCS_Sample_Data_t out = convert(rpc__local_label, 100, 3, data);
  ASSERT_NE(nullptr, out.rows);
  EXPECT_EQ(_h, out.requestNumber);
  EXPECT_EQ(120, out.rowSize);
  EXPECT_EQ(3, out.rowCount);
  EXPECT_EQ(360, out.totalBytes);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(0, memcmp(out.rows + r * 120, data.data() + r * 100, 100)) << r;
    EXPECT_EQ(std::string(20, '\0'), std::string(out.rows + r * 120 + 100, 20)) << r;
  }
  delete[] out.rows;
  // After the conversion, the use count is back to the proxy request's single use.
  EXPECT_EQ(1, QWL1_TestUseCount(_h));  // the conversion gave its use back
}

// Each case replaces the request's table description before converting, so the table name decides
// how EXTRA is filled.
TEST_F(SampleIntake, ForeignRowsAreTranslatedColumnByColumn) {
  struct Case {
    const char* what;
    uint32_t label;
    const char* table;
    char extraFill;
  } cases[] = {{"big-endian", rpc__label_int_be, "TABLE1", ' '},
               {"EBCDIC", rpc__label_int_le | rpc__label_char_ebcdic, "TABLE1", ' '},
               {"heartbeat", rpc__label_int_be, "RNODESTS", '\0'}};
  for (const Case& c : cases) {
    auto* t = new DSTable(c.table);
    t->AddColumn(new DSColumn("COUNT", DSCOL_INT32_496, 4, 0));
    t->AddColumn(new DSColumn("NAME", DSCOL_CHAR_448, 96, 4));
    t->AddColumn(new DSColumn("EXTRA", DSCOL_CHAR_448, 16, 100));
    t->AddColumn(new DSColumn("LAST", DSCOL_INT32_496, 4, 116));
    _r->SetTableDescription(t);
    OGX_NCS_Sample_Data_t out = convert(c.label, 100, 3, ProxySampleRows(100, 3, c.label));
    ASSERT_NE(nullptr, out.rows) << c.what;
    ASSERT_EQ(120, out.rowSize);
    for (int r = 0; r < 3; ++r) {
      const char* row = out.rows + r * 120;
      int32_t count = 0, last = -1;
      memcpy(&count, row, 4);
      memcpy(&last, row + 116, 4);
      EXPECT_EQ(r + 1, count) << c.what;
      EXPECT_EQ(std::string(96, char('A' + r)), std::string(row + 4, 96)) << c.what;
      EXPECT_EQ(std::string(16, c.extraFill), std::string(row + 100, 16)) << c.what;
      EXPECT_EQ(0, last) << c.what;
    }
    delete[] out.rows;
  }
}

// COUNT is still translated. SHORT is too short for an int32, and ACROSS covers bytes 98 to 101,
// past the 100-byte row, so both become zero bytes. WIDE at offset 100000 makes the row 100200
// bytes long and is filled with spaces.
TEST_F(SampleIntake, ColumnsThatDoNotFitTheSourceRowAreFilled) {
  auto* t = new DSTable("TABLE1");
  t->AddColumn(new DSColumn("COUNT", DSCOL_INT32_496, 4, 0));
  t->AddColumn(new DSColumn("SHORT", DSCOL_INT32_496, 2, 4));      // cannot hold an int32
  t->AddColumn(new DSColumn("ACROSS", DSCOL_INT32_496, 4, 98));    // past the 100-byte row
  t->AddColumn(new DSColumn("WIDE", DSCOL_CHAR_448, 200, 100000));  // far outside
  t->AddColumn(new DSColumn("NEG", DSCOL_CHAR_448, 4, -8));
  _r->SetTableDescription(t);
  std::string data = ProxySampleRows(100, 2, rpc__label_int_be);
  OGX_NCS_Sample_Data_t out = convert(rpc__label_int_be, 100, 2, data);
  ASSERT_NE(nullptr, out.rows);
  ASSERT_EQ(100200, out.rowSize);
  for (int r = 0; r < 2; ++r) {
    const char* row = out.rows + size_t(r) * 100200;
    int32_t count = 0;
    memcpy(&count, row, 4);
    EXPECT_EQ(r + 1, count);
    EXPECT_EQ(std::string(2, '\0'), std::string(row + 4, 2));
    EXPECT_EQ(std::string(4, '\0'), std::string(row + 98, 4));
    EXPECT_EQ(std::string(200, ' '), std::string(row + 100000, 200));
  }
  delete[] out.rows;
}

TEST_F(SampleIntake, CountsAreCutToTheRowsThatArrivedAndToTheSizeCap) {
  TraceCapture trace;
  // 200,000 rows of 100 bytes.
  std::string big(size_t{200000} * 100, 'x');
  // A single 100-byte column makes each row 100 bytes. 167766 rows give 16,776,600 bytes, and the
  // trace names the request, table and situation.
  auto* t = new DSTable("TABLE1");
  t->AddColumn(new DSColumn("ALL", DSCOL_BYTES, 100, 0));
  _r->SetTableDescription(t);
  OGX_NCS_Sample_Data_t out = convert(rpc__local_label, 100, 200000, big);
  EXPECT_EQ(167766, out.rowCount);
  EXPECT_EQ(167766 * 100, out.totalBytes);
  EXPECT_TRUE(trace.saw("*ERROR: Tranmission data truncated from 200000 rows to 167766 rows"));
  EXPECT_TRUE(trace.saw("<" + std::to_string(_h) + "> Table TABLE1 Situation SIT1"));
  delete[] out.rows;

  // A count that claims more rows than the chunks carried: the whole rows
  // received (one 512-byte chunk holds 5 rows of 100 bytes).
  out = convert(rpc__local_label, 100, 1000, std::string(300, 'y'));
  // 300 bytes fit in one chunk, and the 512 bytes received hold 5 whole 100-byte rows, so 1000 is
  // cut to 5.
  EXPECT_EQ(5, out.rowCount);
  EXPECT_TRUE(trace.saw("*ERROR: Tranmission data truncated from 1000 rows to 5 rows"));
  delete[] out.rows;

  // The cap holds for the widened rows too: 100-byte rows of a 1000-byte table.
  t = new DSTable("TABLE1");
  // Each 100-byte row is widened to 1000 bytes, so the row count is 16776704 / 1000 − 1 = 16775,
  // which is 16,775,000 bytes.
  t->AddColumn(new DSColumn("ALL", DSCOL_BYTES, 1000, 0));
  _r->SetTableDescription(t);
  out = convert(rpc__local_label, 100, 20000, std::string(size_t{20000} * 100, 'z'));
  EXPECT_EQ(16776704 / 1000 - 1, out.rowCount);
  EXPECT_LT(int64_t(out.rowCount) * out.rowSize, 16777216);
  delete[] out.rows;
}

// None of the four cases delivers rows; exactly three of them trace "no rows taken".
TEST_F(SampleIntake, HostileAndUnknownSamplesDeliverNoRows) {
  TraceCapture trace;
  struct Case {
    const char* what;
    int32_t rowSize, rowCount;
    uint32_t handle;
  } cases[] = {{"row size 0", 0, 5, 0},
               {"negative row size", -100, 5, 0},
               {"negative count", 100, -5, 0},
               {"unknown handle", 100, 3, 0x7ffffff0u}};
  for (const Case& c : cases) {
    OGX_NCS_Sample_Data_t out = convert(rpc__local_label, c.rowSize, c.rowCount,
                                        std::string(512, 'q'), c.handle);
    EXPECT_EQ(nullptr, out.rows) << c.what;
    EXPECT_EQ(0, out.rowCount) << c.what;
  }
  EXPECT_EQ(3, trace.count("no rows taken", true)) << trace.all();
  // A count of 0 with no data gives no rows but keeps the row size of 100. Afterwards, the use
  // count is back to 1.
  OGX_NCS_Sample_Data_t none = convert(rpc__local_label, 100, 0, "");
  EXPECT_EQ(nullptr, none.rows);
  EXPECT_EQ(100, none.rowSize);
  EXPECT_EQ(1, QWL1_TestUseCount(_h));
}

// N1 receives 2 rows and N2 one, each converted with that target's own handle and stored with
// DataArrived.
TEST_F(SampleIntake, RowsReachTheTargetAndAreReadInTargetOrder) {
  host("N2");
  ASSERT_EQ(0, _r->AddTarget("N2"));
  for (const char* node : {"N1", "N2"}) {
    RequestImp* t = _r->UseTarget(node);
    ASSERT_NE(nullptr, t);
    int rows = node[1] == '1' ? 2 : 1;
    OGX_NCS_Sample_Data_t out =
        convert(rpc__local_label, 120, rows, ProxySampleRows(120, uint32_t(rows), rpc__local_label),
                t->proxyHandle());
    t->DataArrived(out.rows, uint32_t(out.rowSize), uint32_t(out.rowCount));
    EXPECT_EQ(REQIMP_ROWS_ARRIVED, t->status());
    BaseDrop(t);
  }
  // The whole-request reader goes target by target, so COUNT reads 1, 2 from N1 and then 1 from
  // N2. Local rows are not flagged as internationalised.
  ProxyRequest::RowReader reader(_r, nullptr);
  char row[120];
  bool i18n = true;
  std::vector<int32_t> seen;
  while (uint32_t n = reader.Next(row, sizeof row, &i18n)) {
    EXPECT_EQ(120u, n);
    EXPECT_FALSE(i18n);
    int32_t v;
    memcpy(&v, row, 4);
    seen.push_back(v);
  }
  std::vector<int32_t> expected = {1, 2, 1};
  EXPECT_EQ(expected, seen);
  // A reader for "N2" sees only that target's single row and then 0.
  ProxyRequest::RowReader fromN2(_r, "N2");
  EXPECT_EQ(120u, fromN2.Next(row, sizeof row, &i18n));
  EXPECT_EQ(0u, fromN2.Next(row, sizeof row, &i18n));
}

}  // namespace
