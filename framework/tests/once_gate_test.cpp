// The framework's once-gate, entered from many threads at once. This binary
// holds only this test: the gate runs once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LinkedList.h"
#include "MemPool.h"
#include "OGX_Framework.h"
#include "QYOGX_Lock.h"
#include "qtr1.h"

namespace {

// Holds the three pool pointers the gate sets up, so one comparison can show that a thread saw the
// same pools as every other thread.
struct Pools {
  MemPool* lock;
  MemPool* timer;
  MemPool* elem;
  bool operator==(const Pools& o) const {
    return lock == o.lock && timer == o.timer && elem == o.elem;
  }
};
Pools currentPools() { return {QYOGX_Lock::_pool, QYGW_timer_elmt_pool, LinkedListElem::_pool}; }

TEST(OnceGate, ThreadsEnteringInMixedOrderInitialiseOnce) {
  // These pools start null, so a value here would mean the gate already ran in this process and
  // the first run could not be watched.
  ASSERT_EQ(QYOGX_Lock::_pool, nullptr) << "the gate ran before the test";
  ASSERT_EQ(LinkedListElem::_pool, nullptr);
  // Set before any thread enters, so the gate's values appear in OGX_GetDumpData and
  // OGX_GetDumpMaxRows at the end.
  setenv("OGX_DUMP_DATA", "Yes", 1);
  setenv("OGX_DUMP_MAX_ROWS", "12", 1);
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("ygwbufwk=0x10"));

  // The ways into the gate; each thread takes them in its own order.
  const std::vector<std::function<void()>> entries = {
      [] {
        LinkedList list;
        ASSERT_EQ(list.AddEntry(&list), 0);
      },
      [] { QYOGX_Lock onStack; },
      [] {
        QYOGX_Lock* pooled = new QYOGX_Lock;
        ASSERT_NE(pooled, nullptr);
        delete pooled;
      },
      [] { OGX_InitializeFramework(); },
  };
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<Pools> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread waits until all eight have started, so that the entries race as closely as
      // they can.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Thread t starts at entry t % 4; even threads then step forward by 1, odd threads by 3,
      // which is backwards modulo 4. For example, thread 1 takes entries 1, 0, 3, 2.
      const size_t first = static_cast<size_t>(t) % entries.size();
      entries[first]();
      // Recorded right after the first entry returns, so a match shows the gate had finished
      // before any way into it returned.
      seen[t] = currentPools();
      // Odd threads walk the rest backwards.
      const size_t step = t % 2 != 0 ? entries.size() - 1 : 1;
      for (size_t k = 1; k < entries.size(); ++k) entries[(first + k * step) % entries.size()]();
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  int initialisations = 0;
  for (const std::string& line : lines)
    if (line.rfind("*INFO: Default OGX codepage set to ", 0) == 0) ++initialisations;
  EXPECT_EQ(initialisations, 1);

  const Pools pools = currentPools();
  EXPECT_NE(pools.lock, nullptr);
  EXPECT_NE(pools.timer, nullptr);
  EXPECT_NE(pools.elem, nullptr);
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(seen[t] == pools) << "thread " << t;
  EXPECT_GE(pools.lock->ElementSize(), sizeof(QYOGX_Lock));
  EXPECT_GE(pools.elem->ElementSize(), sizeof(LinkedListElem));
  EXPECT_EQ(pools.timer->ElementSize(), 16u);
  EXPECT_EQ(OGX_GetDumpData(), 1);
  EXPECT_EQ(OGX_GetDumpMaxRows(), 12);
}

}  // namespace
