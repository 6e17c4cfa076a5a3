#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "CvqzEvent.h"
#include "CvqzMutex.h"
#include "CvqzThread.h"
#include "CvqzThreadLibrary.h"

namespace {

// Runs a body given by the test; records that Run was entered.
class BodyThread : public CvqzThread {
 public:
  explicit BodyThread(std::function<void(BodyThread*)> body) : _body(std::move(body)) {}
  std::atomic<bool> ran{false};
  std::atomic<int> joinSelf{0};

 protected:
  void Run() override {
    ran = true;
    if (_body) _body(this);
  }

 private:
  std::function<void(BodyThread*)> _body;
};

int lastErrorCode() {
  threadErrorRecord* record = CvqzThreadLibrary::GetErrorRecord();
  return record != nullptr ? record->errorCode : 0;
}

const char* lastLocation() {
  threadErrorRecord* record = CvqzThreadLibrary::GetErrorRecord();
  return record != nullptr ? record->locations[record->currentIndex] : nullptr;
}

}  // namespace

TEST(CvqzThreadLibrary, InitialisationNamesTheMainThreadAndGivesItARecord) {
  ASSERT_EQ(0, CvqzThreadLibrary::EnsureInitialized());
  EXPECT_EQ(VQZ_E_ALREADY_INITIALIZED, CvqzThreadLibrary::Initialize());
  EXPECT_STREQ("Main Thread", CvqzThreadLibrary::GetThreadName());
  ASSERT_NE(nullptr, CvqzThreadLibrary::GetErrorRecord());
  EXPECT_EQ(VQZ_E_RECORD_EXISTS, CvqzThreadLibrary::CreateErrorRecord());
}

TEST(CvqzThreadLibrary, ErrorTrailWrapsAfterFiftyEntries) {
  ASSERT_EQ(0, CvqzThreadLibrary::EnsureErrorRecord());
  static const char* const kTexts[] = {"first", "a", "b"};
  ASSERT_EQ(0, CvqzThreadLibrary::SetError(-77, kTexts[0]));
  threadErrorRecord* record = CvqzThreadLibrary::GetErrorRecord();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(-77, record->errorCode);
  const int start = record->startIndex;
  EXPECT_STREQ("first", record->locations[start]);

  for (int i = 1; i <= 49; ++i)
    ASSERT_EQ(0, CvqzThreadLibrary::AddErrorLocation(kTexts[1 + i % 2])) << "add " << i;
  // The 50th addition overwrites the oldest entry.
  EXPECT_EQ(VQZ_E_TRAIL_WRAPPED, CvqzThreadLibrary::AddErrorLocation("newest"));
  EXPECT_EQ((start + 1) % THREAD_ERROR_TRAIL, record->startIndex);
  EXPECT_EQ(start, record->currentIndex);
  EXPECT_STREQ("newest", record->locations[record->currentIndex]);
  // The ring keeps wrapping, one entry at a time.
  EXPECT_EQ(VQZ_E_TRAIL_WRAPPED, CvqzThreadLibrary::AddErrorLocation("again"));
  EXPECT_EQ((start + 2) % THREAD_ERROR_TRAIL, record->startIndex);
}

TEST(CvqzThreadLibrary, ThreadLocalValuesAreSeparatePerThread) {
  CvqzKey key;
  ASSERT_EQ(0, CvqzThreadLibrary::CreateKey(&key));
  int mine = 1, theirs = 2;
  ASSERT_EQ(0, CvqzThreadLibrary::SetKeyValue(key, &mine));
  void* seenThere = &mine;
  std::thread other([&] {
    void* before = &mine;
    EXPECT_EQ(0, CvqzThreadLibrary::GetKeyValue(key, &before));
    EXPECT_EQ(nullptr, before);
    EXPECT_EQ(0, CvqzThreadLibrary::SetKeyValue(key, &theirs));
    EXPECT_EQ(0, CvqzThreadLibrary::GetKeyValue(key, &seenThere));
    // A foreign thread has no error record until it asks for one.
    EXPECT_EQ(VQZ_E_NO_RECORD, CvqzThreadLibrary::SetError(-1, "x"));
    EXPECT_EQ(0, CvqzThreadLibrary::EnsureErrorRecord());
    EXPECT_EQ(0, CvqzThreadLibrary::SetError(-1, "x"));
  });
  other.join();
  EXPECT_EQ(&theirs, seenThere);
  void* here = nullptr;
  ASSERT_EQ(0, CvqzThreadLibrary::GetKeyValue(key, &here));
  EXPECT_EQ(&mine, here);
  pthread_key_delete(key);
}

TEST(CvqzThread, StatesAcrossStartRunAndJoin) {
  CvqzEvent gate(CvqzEvent::MANUAL_RESET, false);
  std::atomic<const char*> name{nullptr};
  std::atomic<bool> hadRecord{false};
  BodyThread thread([&](BodyThread*) {
    name = CvqzThreadLibrary::GetThreadName();
    hadRecord = CvqzThreadLibrary::GetErrorRecord() != nullptr;
    (void)gate.Wait();
  });
  EXPECT_EQ(CvqzThread::CREATED, thread.getState());
  EXPECT_STREQ("Unnamed", thread.getName());
  EXPECT_FALSE(thread.ran);

  ASSERT_EQ(0, thread.Start());
  EXPECT_EQ(CvqzThread::STARTED, thread.getState());
  EXPECT_EQ(VQZ_E_BAD_STATE, thread.Start());
  EXPECT_EQ(VQZ_E_BAD_STATE, lastErrorCode());
  EXPECT_STREQ("CvqzThread::Start()", lastLocation());

  ASSERT_EQ(0, gate.Signal());
  ASSERT_EQ(0, thread.Join());
  EXPECT_EQ(CvqzThread::FINISHED, thread.getState());
  EXPECT_TRUE(thread.ran);
  EXPECT_STREQ("Unnamed", name.load());
  EXPECT_TRUE(hadRecord);
  // A finished thread joins at once, any number of times.
  EXPECT_EQ(0, thread.Join());
  EXPECT_EQ(0, thread.Join());
}

TEST(CvqzThread, JoinBeforeStartIsRefused) {
  BodyThread thread(nullptr);
  EXPECT_EQ(VQZ_E_BAD_STATE, thread.Join());
  EXPECT_STREQ("CvqzThread::Join()", lastLocation());
}

TEST(CvqzThread, JoinOnItselfReturnsWithoutWaiting) {
  std::atomic<int> result{0};
  BodyThread thread([&](BodyThread* self) { result = self->Join(); });
  ASSERT_EQ(0, thread.Start());
  ASSERT_EQ(0, thread.Join());
  EXPECT_EQ(VQZ_E_JOIN_SELF, result.load());
}

TEST(CvqzThread, NeverStartedThreadEndsWithoutRunningItsBody) {
  std::atomic<bool> ran{false};
  {
    BodyThread thread([&](BodyThread*) { ran = true; });
    EXPECT_EQ(CvqzThread::CREATED, thread.getState());
  }  // the destructor releases the parked OS thread and reaps it
  EXPECT_FALSE(ran);
}

// Threads of this process, from /proc.
int threadsOfProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(CvqzThread, JoinEndsTheOsThreadOfAnObjectThatLivesOn) {
  // The analyzer is joined at shutdown and never deleted: once Join has
  // returned its OS thread must be gone, not left for the destructor.
  // A first thread lets a sanitizer's runtime start its own helper thread.
  std::thread([] {}).join();
  const int before = threadsOfProcess();
  std::vector<BodyThread*> kept;
  for (int i = 0; i < 8; ++i) {
    kept.push_back(new BodyThread(nullptr));
    ASSERT_EQ(0, kept.back()->Start());
  }
  for (BodyThread* t : kept) ASSERT_EQ(0, t->Join());
  EXPECT_EQ(before, threadsOfProcess());
  for (BodyThread* t : kept) EXPECT_EQ(0, t->Join());  // again: at once
  for (BodyThread* t : kept) delete t;
}

TEST(CvqzThread, DestroyingAfterJoinAtOnceIsSafe) {
  // Join may return as soon as Run is over; the object can then go at once.
  for (int i = 0; i < 50; ++i) {
    auto* thread = new BodyThread(nullptr);
    ASSERT_EQ(0, thread->Start());
    ASSERT_EQ(0, thread->Join());
    delete thread;
  }
}

TEST(CvqzEvent, TimedWaitTimesOutAndRecordsIt) {
  CvqzEvent event(CvqzEvent::MANUAL_RESET, false);
  ASSERT_TRUE(event.isCreated());
  EXPECT_EQ(VQZ_E_TIMEOUT, event.Wait(20L));
  EXPECT_EQ(VQZ_E_TIMEOUT, lastErrorCode());
  EXPECT_STREQ("CvqzEvent::Wait(long)", lastLocation());
}

TEST(CvqzEvent, ManualResetStaysSignalledAutoResetReleasesOnce) {
  CvqzEvent manual(CvqzEvent::MANUAL_RESET, true);
  EXPECT_EQ(0, manual.Wait(0L));
  EXPECT_EQ(0, manual.Wait(0L));
  ASSERT_EQ(0, manual.Reset());
  EXPECT_EQ(VQZ_E_TIMEOUT, manual.Wait(0L));

  CvqzEvent automatic(CvqzEvent::AUTO_RESET, false);
  ASSERT_EQ(0, automatic.Signal());
  EXPECT_EQ(0, automatic.Wait(0L));
  EXPECT_EQ(VQZ_E_TIMEOUT, automatic.Wait(0L));
}

TEST(CvqzEvent, SignalFromAnotherThreadWakesAWaiter) {
  CvqzEvent event(CvqzEvent::AUTO_RESET, false);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, event.Signal());
  });
  EXPECT_EQ(0, event.Wait(10000L));
  signaller.join();
}

TEST(CvqzMutex, RecursiveForItsOwnerAndExclusiveForOthers) {
  CvqzMutex mutex;
  ASSERT_TRUE(mutex.isCreated());
  ASSERT_EQ(0, mutex.Lock());
  ASSERT_EQ(0, mutex.Lock());
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_EQ(VQZ_E_MUTEX_UNLOCK, mutex.Unlock());  // not the owner
    EXPECT_EQ(0, mutex.Lock());
    entered = true;
    EXPECT_EQ(0, mutex.Unlock());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  ASSERT_EQ(0, mutex.Unlock());
  EXPECT_FALSE(entered);  // still held once
  ASSERT_EQ(0, mutex.Unlock());
  other.join();
  EXPECT_TRUE(entered);
}

TEST(CvqzMutex, AbandonedMutexCountsAsAcquired) {
  CvqzMutex mutex;
  std::thread owner([&] { EXPECT_EQ(0, mutex.Lock()); });  // ends holding it
  owner.join();
  EXPECT_EQ(0, mutex.Lock());
  EXPECT_EQ(0, mutex.Unlock());
}

// Nested holds of the owner are its own: however deep the owner that ended
// holding the mutex was, its next owner takes it afresh, holds it
// exclusively (threads made later, which the system may give the ended
// thread's handle, are still others) and lets it go with as many unlocks
// as it made locks.
TEST(CvqzMutex, AbandonedWhileNestedPassesToOneNextOwner) {
  CvqzMutex mutex;
  std::thread owner([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, mutex.Lock());
  });
  owner.join();
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread next([&] {
    EXPECT_EQ(0, mutex.Lock());
    EXPECT_EQ(0, mutex.Lock());
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, mutex.Unlock());
    EXPECT_EQ(0, mutex.Unlock());
    EXPECT_EQ(VQZ_E_MUTEX_UNLOCK, mutex.Unlock());  // no hold left
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<int> entered{0};
  std::vector<std::thread> others;
  for (int i = 0; i < 4; ++i) {
    others.emplace_back([&] {
      EXPECT_EQ(VQZ_E_MUTEX_UNLOCK, mutex.Unlock());
      EXPECT_EQ(0, mutex.Lock());
      ++entered;
      EXPECT_EQ(0, mutex.Unlock());
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, entered.load());
  release = true;
  next.join();
  for (std::thread& t : others) t.join();
  EXPECT_EQ(4, entered.load());
  EXPECT_EQ(0, mutex.Lock());
  EXPECT_EQ(0, mutex.Unlock());
}

// Nested holds from many threads at once: the count is kept per owner, and
// the mutex still excludes the others.
TEST(CvqzMutex, NestedHoldsKeepMutualExclusionUnderContention) {
  CvqzMutex mutex;
  int inside = 0;  // guarded by mutex
  long total = 0;  // guarded by mutex
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        const int depth = 1 + (i + t) % 3;
        for (int d = 0; d < depth; ++d) ASSERT_EQ(0, mutex.Lock());
        if (++inside != 1) overlap = true;
        ++total;
        --inside;
        for (int d = 0; d < depth; ++d) ASSERT_EQ(0, mutex.Unlock());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(20000, total);
}
