/*
 * Tests ThreadPool and SyncThreadPool: running tasks inline when no worker exists, queue order
 * with one worker, partial thread-creation failure, Done, running out of task storage, and the
 * SYNC and PRIO rules of sync task queues. Each task is a Step run by runStep, which records its
 * start and end in a shared Journal. A Gate holds a task in its running state, so the test can
 * enqueue more work at a known moment. A SyncThreadPool is created with new because Done makes a
 * pool with workers delete itself, and WatchedSyncPool records that deletion in the journal.
 */
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MemPool.h"
#include "SyncThreadPool.h"
#include "ogx_heap.h"
#include "ogx_thread.h"
#include "qtr1.h"
#include "qyogx_ras.h"

namespace {

// What the tasks did, in order, shared between the test and the workers.
// Waits end after 10 s of real time so that a broken pool fails the test
// instead of hanging it.
class Journal {
 public:
  // Notifies under the lock, so every waiter rechecks its predicate against the new entry.
  void add(const std::string& event) {
    std::lock_guard<std::mutex> hold(_lock);
    _events.push_back(event);
    _changed.notify_all();
  }
  bool waitFor(const std::string& event) {
    std::unique_lock<std::mutex> hold(_lock);
    // Returns false after a 10-second timeout; the tests turn that into a failure with
    // ASSERT_TRUE.
    return _changed.wait_for(hold, std::chrono::seconds(10), [&] { return has(event); });
  }
  bool contains(const std::string& event) {
    std::lock_guard<std::mutex> hold(_lock);
    return has(event);
  }
  std::string text() {
    std::lock_guard<std::mutex> hold(_lock);
    std::string all;
    // Entries are joined with single blanks, for example "a+ a- b+".
    for (const std::string& e : _events) all += (all.empty() ? "" : " ") + e;
    return all;
  }

 private:
  // The caller must hold _lock.
  bool has(const std::string& event) {
    for (const std::string& e : _events)
      if (e == event) return true;
    return false;
  }
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<std::string> _events;
};

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(_lock);
    _open = true;
    _changed.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> hold(_lock);
    // If the gate is never opened, pass still returns after 10 seconds, so a held task ends and
    // the pool can shut down.
    _changed.wait_for(hold, std::chrono::seconds(10), [&] { return _open; });
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  bool _open = false;
};

// A task: records "<name>+" on start, passes its gate (if any), records
// "<name>-" and the thread it ran on.
struct Step {
  Step(Journal* j, const char* n, Gate* g = nullptr) : journal(j), name(n), gate(g) {}
  Journal* journal;
  std::string name;
  Gate* gate;
  // Written before the "+" entry, which is added under the journal mutex, so a test that has
  // waited for that entry sees the id.
  std::thread::id ranOn;  // written before the journal entry of the start
};
void* runStep(void* arg) {
  Step* step = static_cast<Step*>(arg);
  step->ranOn = std::this_thread::get_id();
  step->journal->add(step->name + "+");
  if (step->gate != nullptr) step->gate->pass();
  step->journal->add(step->name + "-");
  return nullptr;
}

class PoolTest : public ::testing::Test {
 protected:
  // Turns thread and heap failure injection off and resets the trace masks, so the next test
  // starts with both working.
  void TearDown() override {
    ogx::failThreadCreations(0);
    ogx::failHeapAllocations(0);
    QTR1_RemoveMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
  }
  static bool traced(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  Journal journal;
};

// A pool of size 0 runs the task on the calling thread before Enqueue returns.
TEST_F(PoolTest, PoolWithoutThreadsRunsTheTaskBeforeEnqueueReturns) {
  ThreadPool pool(0);
  Step step{&journal, "a"};
  EXPECT_EQ(pool.Enqueue(runStep, &step), 0);
  EXPECT_EQ(journal.text(), "a+ a-");
  EXPECT_EQ(step.ranOn, std::this_thread::get_id());
}

// The gate keeps a running while b and c are queued; the single worker then takes them in the
// order they were queued.
TEST_F(PoolTest, OneWorkerRunsTasksInTheOrderQueued) {
  ThreadPool pool(1);
  ASSERT_EQ(pool.StartedThreads(), 1);
  Gate gate;
  Step first{&journal, "a", &gate}, second{&journal, "b"}, third{&journal, "c"};
  ASSERT_EQ(pool.Enqueue(runStep, &first), 0);
  ASSERT_EQ(pool.Enqueue(runStep, &second), 0);
  ASSERT_EQ(pool.Enqueue(runStep, &third), 0);
  gate.open();
  ASSERT_TRUE(journal.waitFor("c-"));
  EXPECT_EQ(journal.text(), "a+ a- b+ b- c+ c-");
  EXPECT_NE(first.ranOn, std::this_thread::get_id());
}

// failThreadCreations(-1) makes every creation fail, and the pool falls back to running tasks
// inline. With failThreadCreations(1), one of the two creations fails, and the pool counts and
// uses only the worker it started.
TEST_F(PoolTest, ThreadCreationFailuresCountOnlyStartedWorkers) {
  QTR1_InstallMemorySink();
  ogx::failThreadCreations(-1);
  {
    ThreadPool pool(3);
    EXPECT_EQ(pool.StartedThreads(), 0);
    Step step{&journal, "a"};
    EXPECT_EQ(pool.Enqueue(runStep, &step), 0);
    EXPECT_EQ(journal.text(), "a+ a-");  // inline, before Enqueue returned
    EXPECT_EQ(step.ranOn, std::this_thread::get_id());
  }  // the destructor waits for no worker that never existed
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_TRUE(traced(lines, "Unable to create thread 2 of 3, status = 11"));
  EXPECT_TRUE(traced(lines, "No worker thread could be started, going to single thread mode."));

  ogx::failThreadCreations(1);
  ThreadPool pool(2);
  EXPECT_EQ(pool.StartedThreads(), 1);
  EXPECT_EQ(pool.ThreadCount(), 1);
  Step queued{&journal, "b"};
  ASSERT_EQ(pool.Enqueue(runStep, &queued), 0);
  ASSERT_TRUE(journal.waitFor("b-"));
  EXPECT_NE(queued.ranOn, std::this_thread::get_id());
}

// After Done, Enqueue returns 1 and queues nothing. Task b, which was still waiting when Done was
// called, never runs, even after the gate opens and the pool is destroyed. A pool without workers
// refuses tasks after Done in the same way.
TEST_F(PoolTest, EnqueueAfterDoneDropsTheTaskAndTasksLeftWaitingNeverRun) {
  Gate gate;
  Step blocker{&journal, "a", &gate}, waiting{&journal, "b"}, late{&journal, "c"};
  {
    ThreadPool pool(1);
    ASSERT_EQ(pool.Enqueue(runStep, &blocker), 0);
    ASSERT_TRUE(journal.waitFor("a+"));
    ASSERT_EQ(pool.Enqueue(runStep, &waiting), 0);
    EXPECT_EQ(pool.QueuedTasks(), 1);
    pool.Done();
    EXPECT_EQ(pool.Enqueue(runStep, &late), 1);
    EXPECT_EQ(pool.QueuedTasks(), 1);
    gate.open();
  }
  EXPECT_EQ(journal.text(), "a+ a-");

  ThreadPool single(0);
  single.Done();
  EXPECT_EQ(single.Enqueue(runStep, &late), 1);
  EXPECT_EQ(journal.text(), "a+ a-");
}

// With heap growth failing, new ThreadTask gives null rather than throwing, so the loop stops once
// the task storage is used up. The 100000 cap bounds the loop. Enqueue must then return
// QYOGX_NO_MEMORY and trace an error line instead of throwing.
TEST_F(PoolTest, EnqueueWithoutTaskStorageReportsNoMemoryWithoutRaising) {
  ThreadPool pool(1);
  QTR1_InstallMemorySink();
  // Drain the task pool's free list, then let its growth fail.
  ogx::failHeapAllocations(-1);
  std::vector<ThreadTask*> held;
  for (int i = 0; i < 100000; ++i) {
    ThreadTask* t = new ThreadTask(runStep, nullptr, 0);
    if (t == nullptr) break;
    held.push_back(t);
  }
  Step step{&journal, "a"};
  int status = -1;
  EXPECT_NO_THROW(status = pool.Enqueue(runStep, &step));
  ogx::failHeapAllocations(0);
  for (ThreadTask* t : held) delete t;
  EXPECT_EQ(static_cast<uint32_t>(status), QYOGX_NO_MEMORY);
  EXPECT_TRUE(traced(QTR1_TakeLines(),
                     "The QYOGX method in file ygwbthrp at line"));
  EXPECT_EQ(journal.text(), "");
}

// A pool that tells when it has deleted itself.
class WatchedSyncPool : public SyncThreadPool {
 public:
  // The destructor runs when the pool deletes itself, so the "deleted" entry makes that deletion
  // visible to the test.
  WatchedSyncPool(int n, Journal* journal) : SyncThreadPool(n), _journal(journal) {}
  ~WatchedSyncPool() override { _journal->add("deleted"); }

 private:
  Journal* _journal;
};

// Two workers and two queues. While s1 runs in q0, s2 must wait, because q0 already has a SYNC
// task running, but t in q1 takes the other worker. The PRIO task p, queued after s2, is taken
// before it once s1 ends, which gives the order "s1+ t+ s1- p+ p- s2+ s2-".
TEST_F(PoolTest, SyncTasksOfOneQueueRunAloneAndPrioTasksGoFirst) {
  SyncThreadPool* pool = new WatchedSyncPool(2, &journal);
  ASSERT_EQ(pool->StartedThreads(), 2);
  int q0 = -1, q1 = -1;
  ASSERT_EQ(pool->CreateSyncTaskQueue(&q0), 0);
  ASSERT_EQ(pool->CreateSyncTaskQueue(&q1), 0);
  EXPECT_EQ(q0, 0);
  EXPECT_EQ(q1, 1);
  Gate g1, gt;
  Step s1{&journal, "s1", &g1}, s2{&journal, "s2"}, t{&journal, "t", &gt}, p{&journal, "p"};
  ASSERT_EQ(pool->Enqueue(runStep, &s1, q0, THREADTASK_SYNC), 0);
  ASSERT_TRUE(journal.waitFor("s1+"));
  ASSERT_EQ(pool->Enqueue(runStep, &s2, q0, THREADTASK_SYNC), 0);
  ASSERT_EQ(pool->Enqueue(runStep, &t, q1, THREADTASK_SYNC), 0);
  // Queue 1's task runs beside queue 0's, which holds its second SYNC task.
  ASSERT_TRUE(journal.waitFor("t+"));
  EXPECT_FALSE(journal.contains("s2+"));
  // A PRIO task queued while s2 waits is taken before it.
  ASSERT_EQ(pool->Enqueue(runStep, &p, q0, THREADTASK_PRIO), 0);
  g1.open();
  ASSERT_TRUE(journal.waitFor("s2-"));
  EXPECT_EQ(journal.text(), "s1+ t+ s1- p+ p- s2+ s2-");
  gt.open();
  ASSERT_TRUE(journal.waitFor("t-"));
  pool->Done();  // the pool deletes itself
  EXPECT_TRUE(journal.waitFor("deleted"));
}

// A running PRIO task does not stop a SYNC task of the same queue from starting. After p ends, c
// stays queued because b still holds the queue; the 200 ms sleep gives the free worker time to
// start c if it wrongly would.
TEST_F(PoolTest, PrioTaskEndingBesideARunningSyncTaskKeepsTheQueueBusy) {
  SyncThreadPool* pool = new WatchedSyncPool(2, &journal);
  int q0 = -1;
  ASSERT_EQ(pool->CreateSyncTaskQueue(&q0), 0);
  Gate gp, gb;
  Step p{&journal, "p", &gp}, b{&journal, "b", &gb}, c{&journal, "c"};
  ASSERT_EQ(pool->Enqueue(runStep, &p, q0, THREADTASK_PRIO), 0);
  ASSERT_TRUE(journal.waitFor("p+"));
  ASSERT_EQ(pool->Enqueue(runStep, &b, q0, THREADTASK_SYNC), 0);  // runs beside p
  ASSERT_TRUE(journal.waitFor("b+"));
  gp.open();
  ASSERT_TRUE(journal.waitFor("p-"));
  // The free worker finds the queue still busy with b and leaves c queued.
  ASSERT_EQ(pool->Enqueue(runStep, &c, q0, THREADTASK_SYNC), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(journal.contains("c+"));
  gb.open();
  ASSERT_TRUE(journal.waitFor("c-"));
  EXPECT_EQ(journal.text(), "p+ b+ p- b- c+ c-");
  pool->Done();
  EXPECT_TRUE(journal.waitFor("deleted"));
}

// The single worker is held in the blocker, so b and d count as SYNC requests and c and e as PRIO
// requests. Done zeroes both counters and drops the waiting tasks unrun. The pool deletes itself
// only after the worker leaves the blocker, and the counters are read under Lock and Unlock.
TEST_F(PoolTest, SyncDoneFreesWaitingTasksUnrunAndClearsTheCounters) {
  SyncThreadPool* pool = new WatchedSyncPool(1, &journal);
  int q0 = -1, q1 = -1;
  ASSERT_EQ(pool->CreateSyncTaskQueue(&q0), 0);
  ASSERT_EQ(pool->CreateSyncTaskQueue(&q1), 0);
  Gate gate;
  Step blocker{&journal, "a", &gate}, b{&journal, "b"}, c{&journal, "c"}, d{&journal, "d"},
      e{&journal, "e"};
  ASSERT_EQ(pool->Enqueue(runStep, &blocker, q0, THREADTASK_SYNC), 0);
  ASSERT_TRUE(journal.waitFor("a+"));
  ASSERT_EQ(pool->Enqueue(runStep, &b, q0, THREADTASK_SYNC), 0);
  ASSERT_EQ(pool->Enqueue(runStep, &c, q0, THREADTASK_PRIO), 0);
  ASSERT_EQ(pool->Enqueue(runStep, &d, q1, THREADTASK_SYNC), 0);
  ASSERT_EQ(pool->Enqueue(runStep, &e, q1, THREADTASK_PRIO), 0);
  ASSERT_EQ(pool->Lock(), 0);
  EXPECT_EQ(pool->SyncRequests(), 2u);
  EXPECT_EQ(pool->PrioRequests(), 2u);
  ASSERT_EQ(pool->Unlock(), 0);
  pool->Done();
  // The worker is still inside the blocker, so the pool is still alive.
  ASSERT_EQ(pool->Lock(), 0);
  EXPECT_EQ(pool->SyncRequests(), 0u);
  EXPECT_EQ(pool->PrioRequests(), 0u);
  ASSERT_EQ(pool->Unlock(), 0);
  gate.open();
  ASSERT_TRUE(journal.waitFor("deleted"));
  EXPECT_EQ(journal.text(), "a+ a- deleted");
}

// After 50 queues the list has 50 slots, and the 51st queue grows it to 100. With the heap
// failing, queues 52 to 100 still fit in those slots, but the 101st needs a larger list: it
// returns 1, sets the index to -1 and leaves the slot count at 100.
TEST_F(PoolTest, FiftyFirstQueueGrowsTheQueueListByFifty) {
  SyncThreadPool pool(0);
  int index = -1;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(pool.CreateSyncTaskQueue(&index), 0);
    ASSERT_EQ(index, i);
  }
  EXPECT_EQ(pool.QueueSlots(), 50u);
  ASSERT_EQ(pool.CreateSyncTaskQueue(&index), 0);
  EXPECT_EQ(index, 50);
  EXPECT_EQ(pool.QueueSlots(), 100u);
  EXPECT_EQ(pool.QueueCount(), 51u);
  EXPECT_EQ(pool.CheckQueueList(), 1);

  ogx::failHeapAllocations(-1);
  for (int i = 51; i < 100; ++i) ASSERT_EQ(pool.CreateSyncTaskQueue(&index), 0);
  EXPECT_EQ(pool.CreateSyncTaskQueue(&index), 1);  // no larger list
  EXPECT_EQ(index, -1);
  ogx::failHeapAllocations(0);
  EXPECT_EQ(pool.QueueSlots(), 100u);
}

// With no worker started, tasks run inline and Done does not delete the pool, so its owner must
// delete it.
TEST_F(PoolTest, SyncPoolWithoutWorkersRunsInlineAndIsDeletedByItsOwner) {
  ogx::failThreadCreations(-1);
  SyncThreadPool* pool = new WatchedSyncPool(2, &journal);
  ogx::failThreadCreations(0);
  ASSERT_EQ(pool->StartedThreads(), 0);
  int q = -1;
  ASSERT_EQ(pool->CreateSyncTaskQueue(&q), 0);
  Step step{&journal, "a"};
  EXPECT_EQ(pool->Enqueue(runStep, &step, q, THREADTASK_SYNC), 0);
  EXPECT_EQ(journal.text(), "a+ a-");
  EXPECT_EQ(step.ranOn, std::this_thread::get_id());
  pool->Done();
  EXPECT_FALSE(journal.contains("deleted"));
  delete pool;
  EXPECT_EQ(journal.text(), "a+ a- deleted");
}

}  // namespace
