#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "MemPool.h"
#include "OGX_Framework.h"
#include "QYOGX_Lock.h"
#include "QYOGX_LockPool.h"
#include "QYOGX_RWLock.h"
#include "QYOGX_RecursiveLock.h"
#include "ogx_heap.h"

namespace {

using std::chrono::milliseconds;

// How long a blocked call is watched before the test says it waits, and how
// long a call that must get through may take at most.
constexpr milliseconds kStillWaiting{100};
constexpr milliseconds kGetsThrough{30000};  // a loaded machine may take seconds

// Runs a call on a thread of its own and tells whether it has returned.
class Background {
 public:
  explicit Background(std::function<void()> fn)
      : _thread([this, fn] {
          fn();
          _done.store(true);
        }) {}
  ~Background() { _thread.join(); }

  bool returnedWithin(milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!_done.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }
  bool stillWaiting() const { return !returnedWithin(kStillWaiting); }

 private:
  std::atomic<bool> _done{false};
  std::thread _thread;
};

TEST(QYOGX_Lock, ScopedGuardHoldsTheLockForItsScope) {
  QYOGX_Lock lock;
  std::unique_ptr<Background> other;
  {
    QYOGX_LockMutex guard(&lock);
    other = std::make_unique<Background>([&] { QYOGX_LockMutex inner(&lock); });
    EXPECT_TRUE(other->stillWaiting());
  }
  EXPECT_TRUE(other->returnedWithin(kGetsThrough));
}

TEST(QYOGX_Lock, ScalarNewUsesTheClassPool) {
  QYOGX_Lock* lock = new QYOGX_Lock;
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(QYOGX_Lock::_pool, nullptr);
  EXPECT_GE(QYOGX_Lock::_pool->ElementSize(), sizeof(QYOGX_Lock));
  delete lock;
  // The element just given back is handed out first.
  QYOGX_Lock* again = new QYOGX_Lock;
  EXPECT_EQ(again, lock);
  delete again;
}

TEST(QYOGX_RWLock, ReadersShareAndAWriterWaitsForAllOfThem) {
  QYOGX_RWLock rw(1);  // this thread holds a reader lock
  Background secondReader([&] { rw.GetReaderLock(); });
  EXPECT_TRUE(secondReader.returnedWithin(kGetsThrough));

  std::atomic<bool> writerIn{false};
  Background writer([&] {
    rw.GetWriterLock();
    writerIn = true;
  });
  EXPECT_TRUE(writer.stillWaiting());

  // Readers do not wait for a waiting writer.
  Background lateReader([&] { rw.GetReaderLock(); });
  EXPECT_TRUE(lateReader.returnedWithin(kGetsThrough));

  rw.ReleaseReaderLock();
  rw.ReleaseReaderLock();
  EXPECT_TRUE(writer.stillWaiting());
  rw.ReleaseReaderLock();  // the last reader
  EXPECT_TRUE(writer.returnedWithin(kGetsThrough));
  EXPECT_TRUE(writerIn.load());
  rw.ReleaseWriterLock();
}

TEST(QYOGX_RWLock, AHeldWriterLockKeepsReadersAndWritersOut) {
  QYOGX_RWLock rw(2);  // this thread holds the writer lock
  Background reader([&] {
    rw.GetReaderLock();
    rw.ReleaseReaderLock();
  });
  Background writer([&] {
    rw.GetWriterLock();
    rw.ReleaseWriterLock();
  });
  EXPECT_TRUE(reader.stillWaiting());
  EXPECT_TRUE(writer.stillWaiting());
  rw.ReleaseWriterLock();
  EXPECT_TRUE(reader.returnedWithin(kGetsThrough));
  EXPECT_TRUE(writer.returnedWithin(kGetsThrough));
}

TEST(QYOGX_RecursiveLock, IsFreeOnlyAfterAsManyUnlocksAsLocks) {
  QYOGX_RecursiveLock lock;
  lock.Lock();
  lock.Lock();
  lock.Lock();  // the owner takes it again without waiting
  Background other([&] {
    lock.Lock();
    lock.Unlock();
  });
  EXPECT_TRUE(other.stillWaiting());
  lock.Unlock();
  EXPECT_TRUE(other.stillWaiting());
  lock.Unlock();
  EXPECT_TRUE(other.stillWaiting());
  lock.Unlock();
  EXPECT_TRUE(other.returnedWithin(kGetsThrough));
}

// Index of each lock handed out, relative to the first one (index 1).
template <class Pool>
std::vector<long> acquireOrder(Pool& pool, int calls) {
  auto* first = pool.AcquireLock();
  std::vector<long> order{1};
  for (int i = 1; i < calls; ++i) order.push_back(1 + (pool.AcquireLock() - first));
  return order;
}

TEST(QYOGX_LockPool, HandsOutLocksRoundRobinStartingAtOne) {
  QYOGX_LockPool three(3);
  EXPECT_EQ(acquireOrder(three, 5), (std::vector<long>{1, 2, 0, 1, 2}));
  QYOGX_RecursiveLockPool recursiveThree(3);
  EXPECT_EQ(acquireOrder(recursiveThree, 4), (std::vector<long>{1, 2, 0, 1}));
  QYOGX_LockPool one(1);
  EXPECT_EQ(acquireOrder(one, 3), (std::vector<long>{1, 1, 1}));  // always its one lock
}

TEST(QYOGX_LockPool, WithoutLocksAcquireGivesNull) {
  OGX_InitializeFramework();
  QYOGX_LockPool none(0);
  EXPECT_EQ(none.AcquireLock(), nullptr);
  ogx::failHeapAllocations(1);
  QYOGX_RecursiveLockPool unallocated(4);
  EXPECT_EQ(unallocated.AcquireLock(), nullptr);
  ogx::failHeapAllocations(0);
}

TEST(QYOGX_LockPool, HandedOutLocksWork) {
  QYOGX_RecursiveLockPool pool(2);
  QYOGX_RecursiveLock* lock = pool.AcquireLock();
  lock->Lock();
  lock->Lock();
  Background other([&] {
    lock->Lock();
    lock->Unlock();
  });
  EXPECT_TRUE(other.stillWaiting());
  lock->Unlock();
  lock->Unlock();
  EXPECT_TRUE(other.returnedWithin(kGetsThrough));
}

}  // namespace
