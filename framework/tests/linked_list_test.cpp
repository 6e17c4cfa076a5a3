/*
 * Tests LinkedList and LinkedListIter. AddEntry inserts at the head and AppendEntry at the tail. A
 * removal made while an iterator lives only marks the element: it disappears from counts, passes
 * and lookups at once, but it is unlinked and its payload handed to the delete callback only when
 * the last iterator on the list ends. The tests also cover the 65,535-entry limit, exhaustion of
 * the element and lock pools, and a walker and a writer thread sharing one list. Payloads are
 * addresses inside a 256-byte array, one per letter, so each letter is a distinct pointer that
 * maps back to its name.
 */
#include "LinkedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "MemPool.h"
#include "QYOGX_Lock.h"
#include "ogx_heap.h"
#include "qtr1.h"
#include "qxe1.h"

namespace {

// Payloads handed to the delete callback, in order.
std::mutex g_deletedLock;
// Filled from both threads in WalkersAndWritersShareAList, hence the mutex around every push.
std::vector<void*> g_deleted;
void recordDelete(void* value) {
  std::lock_guard<std::mutex> hold(g_deletedLock);
  g_deleted.push_back(value);
}

class LinkedListTest : public ::testing::Test {
 protected:
  // Each test starts with an empty callback record.
  void SetUp() override { g_deleted.clear(); }

  // Payloads named by one letter; each letter has its own address.
  void* payload(char name) { return &_letters[static_cast<unsigned char>(name)]; }
  char nameOf(void* value) {
    // Subtracting the array's base gives the letter back; this holds only for pointers made by
    // payload().
    return static_cast<char>(static_cast<char*>(value) - _letters);
  }
  // One pass of a new iterator, as the letters of the payloads.
  std::string pass(LinkedList& list) {
    // A fresh iterator starts at the head and Next returns null once the pass is over.
    LinkedListIter it(&list);
    std::string seen;
    while (void* v = it.Next()) seen += nameOf(v);
    return seen;
  }
  std::string deleted() {
    std::string names;
    for (void* v : g_deleted) names += nameOf(v);
    return names;
  }
  // "a b c" → AppendEntry of each, in order.
  void fill(LinkedList& list, const char* names) {
    for (const char* p = names; *p != '\0'; ++p)
      if (*p != ' ') {
        // ASSERT_EQ in this void helper ends only the helper on failure; the calling test
        // continues.
        ASSERT_EQ(list.AppendEntry(payload(*p)), 0);
      }
  }

 private:
  char _letters[256] = {};
};

TEST_F(LinkedListTest, NewListIsEmpty) {
  LinkedList list;
  EXPECT_EQ(list.NumEntries(), 0);
  EXPECT_EQ(list.First(), nullptr);
  LinkedListIter it(&list);
  EXPECT_EQ(it.Next(), nullptr);
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_EQ(it.Removed(), 0);
  // Remove with no current entry gives 2, the same value RemoveEntry gives for a payload not on
  // the list.
  EXPECT_EQ(it.Remove(), 2);
  EXPECT_EQ(list.RemoveFirst(), nullptr);
}

TEST_F(LinkedListTest, AddPushesAtTheFrontAndAppendAtTheTail) {
  struct Case {
    const char* ops;  // pairs: A<letter> AddEntry, P<letter> AppendEntry
    const char* order;
  } cases[] = {
      {"AaAbPc", "bac"}, {"PaPbPc", "abc"}, {"AaAbAc", "cba"}, {"PaAb", "ba"}, {"Aa", "a"},
  };
  for (const Case& c : cases) {
    LinkedList list;
    for (const char* p = c.ops; *p != '\0'; p += 2)
      ASSERT_EQ(p[0] == 'A' ? list.AddEntry(payload(p[1])) : list.AppendEntry(payload(p[1])), 0);
    EXPECT_EQ(pass(list), c.order) << c.ops;
    EXPECT_EQ(list.NumEntries(), strlen(c.order)) << c.ops;
    EXPECT_EQ(list.First(), payload(c.order[0])) << c.ops;
  }
}

TEST_F(LinkedListTest, EntriesAddedDuringAPassAreVisitedInThatPass) {
  LinkedList list;
  fill(list, "a b c");
  LinkedListIter it(&list);
  EXPECT_EQ(it.Next(), payload('a'));
  ASSERT_EQ(list.AddEntry(payload('d')), 0);     // new head, before the start
  ASSERT_EQ(list.AppendEntry(payload('e')), 0);  // new tail, also before the start
  std::string rest;
  while (void* v = it.Next()) rest += nameOf(v);
  // The list now runs d a b c e. The pass continues until it would reach a again, where it began,
  // so e and then d follow c.
  EXPECT_EQ(rest, "bced");  // e went in before the head d
  // The next call starts a new pass at the new head.
  EXPECT_EQ(it.Next(), payload('d'));
}

TEST_F(LinkedListTest, ResetStartsTheNextPassAtTheHead) {
  LinkedList list;
  fill(list, "a b c");
  LinkedListIter it(&list);
  it.Next();
  it.Next();
  it.Reset();
  EXPECT_EQ(it.Current(), nullptr);
  // Reset forgets the current entry, so the next Next begins at the head.
  EXPECT_EQ(it.Next(), payload('a'));
}

TEST_F(LinkedListTest, IteratorRemoveMarksUntilTheLastIteratorEnds) {
  LinkedList list(recordDelete);
  fill(list, "a b c");
  auto* first = new LinkedListIter(&list);
  auto* second = new LinkedListIter(&list);
  first->Next();
  EXPECT_EQ(first->Next(), payload('b'));
  // The removal only marks b: Current still returns b, and Removed is 1 until the next Next clears
  // it.
  EXPECT_EQ(first->Remove(), 0);
  EXPECT_EQ(first->Removed(), 1);
  EXPECT_EQ(first->Current(), payload('b'));
  // The count drops at once, although b is still linked.
  EXPECT_EQ(list.NumEntries(), 2);
  EXPECT_EQ(first->Next(), payload('c'));
  EXPECT_EQ(first->Removed(), 0);

  // Marked: not on the list any more, yet not released.
  EXPECT_EQ(list.OnList(payload('b')), 0);
  EXPECT_EQ(list.RemoveEntry(payload('b')), 2);
  EXPECT_EQ(pass(list), "ac");
  EXPECT_EQ(deleted(), "");

  delete first;
  EXPECT_EQ(deleted(), "");  // the second iterator still lives
  // The second iterator never called Next, yet it also delays the release; b goes to the callback
  // only when no iterator remains.
  delete second;
  EXPECT_EQ(deleted(), "b");
  EXPECT_EQ(pass(list), "ac");
  EXPECT_EQ(list.NumEntries(), 2);
}

TEST_F(LinkedListTest, MarkedHeadIsUnlinkedAndTheHeadMovesOn) {
  LinkedList list(recordDelete);
  fill(list, "a b c");
  {
    LinkedListIter it(&list);
    it.Next();
    it.Remove();  // the head
    it.Next();
    it.Next();
    it.Remove();  // the tail
  }
  // When the last iterator ends, the marked entries are released in list order and the head moves
  // past a.
  EXPECT_EQ(deleted(), "ac");
  EXPECT_EQ(list.First(), payload('b'));
  EXPECT_EQ(pass(list), "b");
}

TEST_F(LinkedListTest, RemoveEntryOfTheOnlyElementEmptiesTheListAndCallsBackOnce) {
  LinkedList list(recordDelete);
  fill(list, "a");
  EXPECT_EQ(list.RemoveEntry(payload('a')), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.NumEntries(), 0);
  EXPECT_EQ(deleted(), "a");
  // A payload already removed is not found again, and the callback is not run a second time.
  EXPECT_EQ(list.RemoveEntry(payload('a')), 2);
  EXPECT_EQ(deleted(), "a");
}

TEST_F(LinkedListTest, RemoveEntryTakesTheFirstOfEqualPayloads) {
  LinkedList list(recordDelete);
  fill(list, "a b a");
  // Only the first matching entry goes; OnList then gives 1 for the second a.
  EXPECT_EQ(list.RemoveEntry(payload('a')), 0);
  EXPECT_EQ(pass(list), "ba");
  EXPECT_EQ(list.OnList(payload('a')), 1);
}

TEST_F(LinkedListTest, RemoveFirstHandsThePayloadToTheCallerIntact) {
  LinkedList list(recordDelete);
  int* owned = new int(7);
  ASSERT_EQ(list.AddEntry(owned), 0);
  fill(list, "b");
  // RemoveFirst unlinks the entry and returns the payload without running the delete callback; the
  // caller now owns it.
  void* got = list.RemoveFirst();
  ASSERT_EQ(got, owned);
  EXPECT_EQ(*static_cast<int*>(got), 7);  // not freed by the callback
  EXPECT_EQ(deleted(), "");
  EXPECT_EQ(list.NumEntries(), 1);
  EXPECT_EQ(list.First(), payload('b'));
  delete static_cast<int*>(got);
}

TEST_F(LinkedListTest, RemoveFirstUnderAnIteratorReturnsAMarkedHeadAgain) {
  LinkedList list(recordDelete);
  fill(list, "a b");
  {
    LinkedListIter it(&list);
    it.Next();
    it.Remove();  // marks the head a
    // With the head only marked, RemoveFirst returns a but cannot unlink it while the iterator
    // lives, so the second call sees the same head.
    EXPECT_EQ(list.RemoveFirst(), payload('a'));
    EXPECT_EQ(list.RemoveFirst(), payload('a'));  // the list did not change
    EXPECT_EQ(list.NumEntries(), 1);
  }
  // a was handed out by RemoveFirst: its deferred unlink leaves it alone.
  EXPECT_EQ(deleted(), "");
  EXPECT_EQ(pass(list), "b");
}

TEST_F(LinkedListTest, ClearUnderAnIteratorMarksEverything) {
  LinkedList list(recordDelete);
  fill(list, "a b c");
  {
    LinkedListIter it(&list);
    EXPECT_EQ(it.Next(), payload('a'));
    // Clear under a live iterator marks every entry: the count becomes 0 and the pass ends, but
    // nothing is released until the iterator goes.
    list.Clear();
    EXPECT_EQ(list.NumEntries(), 0);
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_EQ(deleted(), "");
  }
  EXPECT_EQ(deleted(), "abc");
  EXPECT_EQ(list.First(), nullptr);
  list.Clear();  // an empty list stays empty
  EXPECT_EQ(deleted(), "abc");
}

TEST_F(LinkedListTest, DestructorReleasesEveryPayloadEvenWithIteratorsLeft) {
  QTR1_InstallMemorySink();
  // The sink and the ygwbulst mask capture the destructor's single trace line.
  ASSERT_TRUE(QTR1_SetMasks("ygwbulst=0x81"));
  // Placement new into local storage lets the iterator outlive the list without its destructor
  // ever being run.
  alignas(LinkedListIter) unsigned char storage[sizeof(LinkedListIter)];
  {
    LinkedList list(recordDelete);
    fill(list, "a b");
    // An iterator its owner forgot; it must not be used (or destroyed) after
    // its list.
    auto* forgotten = new (storage) LinkedListIter(&list);
    forgotten->Next();
    forgotten->Remove();
  }
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0x80"));
  // Both a, which was marked, and b, which was still linked, are released by the list's
  // destructor.
  EXPECT_EQ(deleted(), "ab");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("with 1 iterators still using it."), std::string::npos) << lines[0];
}

TEST_F(LinkedListTest, AListHoldsAtMost65535LiveEntries) {
  LinkedList list;
  // The integers 1 to 65535 serve as payloads; with no delete callback they are never
  // dereferenced.
  for (uintptr_t i = 1; i <= 65535; ++i) ASSERT_EQ(list.AppendEntry(reinterpret_cast<void*>(i)), 0);
  // At the limit both insert forms give 1 and leave the list as it was, so the head is still 1.
  EXPECT_EQ(list.AddEntry(payload('x')), 1);
  EXPECT_EQ(list.AppendEntry(payload('x')), 1);
  EXPECT_EQ(list.NumEntries(), 65535);
  EXPECT_EQ(list.OnList(payload('x')), 0);
  EXPECT_EQ(list.First(), reinterpret_cast<void*>(1));
  // Room again after a removal.
  EXPECT_EQ(list.RemoveFirst(), reinterpret_cast<void*>(1));
  EXPECT_EQ(list.AddEntry(payload('x')), 0);
  EXPECT_EQ(list.NumEntries(), 65535);
}

TEST_F(LinkedListTest, AddGivesOneAndLeavesTheListWhenNoElementCanBeHad) {
  LinkedList list;
  fill(list, "a");
  // Take what the class pool has left, and let it not grow.
  ogx::failHeapAllocations(-1);
  std::vector<void*> drained;
  while (void* element = LinkedListElem::_pool->alloc()) drained.push_back(element);
  EXPECT_EQ(list.AddEntry(payload('b')), 1);
  EXPECT_EQ(list.AppendEntry(payload('c')), 1);
  // Allocation is restored before the checks; the drained elements are returned at the end so
  // later tests find the pool whole.
  ogx::failHeapAllocations(0);
  EXPECT_EQ(list.NumEntries(), 1);
  EXPECT_EQ(pass(list), "a");
  EXPECT_EQ(list.AppendEntry(payload('c')), 0);  // the pool grows again
  for (void* element : drained) LinkedListElem::_pool->unalloc(element);
}

TEST_F(LinkedListTest, ConstructorRaisesNoMemoryWhenNoLockCanBeHad) {
  LinkedList first;  // the framework is initialised
  QTR1_InstallMemorySink();
  ogx::failHeapAllocations(-1);
  std::vector<void*> drained;
  while (void* element = QYOGX_Lock::_pool->alloc()) drained.push_back(element);
  uint32_t status = 0;
  try {
    QXE1_Frame frame;
    LinkedList list;
    ADD_FAILURE() << "constructed without a lock";
  } catch (const QXE1_Exception& e) {
    status = e.status();
  }
  ogx::failHeapAllocations(0);
  for (void* element : drained) QYOGX_Lock::_pool->unalloc(element);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  // The constructor raises 0x21020002, and its report names ygwbulst as the file.
  EXPECT_EQ(status, 0x21020002u);
  bool named = false;
  for (const std::string& line : lines)
    if (line.find("in file ygwbulst at line") != std::string::npos) named = true;
  EXPECT_TRUE(named);
}

TEST_F(LinkedListTest, AListWithoutALockWorks) {
  // A null first argument builds a list with no lock; with no iterator alive, RemoveEntry runs the
  // callback at once.
  LinkedList list(nullptr, recordDelete);
  fill(list, "a b");
  EXPECT_EQ(pass(list), "ab");
  EXPECT_EQ(list.RemoveEntry(payload('b')), 0);
  EXPECT_EQ(deleted(), "b");
}

// One thread walks the list removing every entry it sees while another adds
// and removes entries: no entry is lost, none is released twice.
TEST_F(LinkedListTest, WalkersAndWritersShareAList) {
  LinkedList list(recordDelete);
  constexpr uintptr_t kEntries = 2000;
  std::atomic<bool> writing{true};
  std::atomic<int> takenByWalker{0};
  std::thread writer([&] {
    for (uintptr_t i = 1; i <= kEntries; ++i) {
      ASSERT_EQ(list.AppendEntry(reinterpret_cast<void*>(i)), 0);
      // Every third append also removes the entry before it. The walker may already have taken it,
      // in which case the call finds nothing and its result is ignored.
      if (i % 3 == 0) list.RemoveEntry(reinterpret_cast<void*>(i - 1));
    }
    writing = false;
  });
  std::thread walker([&] {
    // The walker keeps making passes until the writer has finished and the list is empty, removing
    // each entry it meets.
    while (writing || list.NumEntries() != 0) {
      LinkedListIter it(&list);
      while (it.Next() != nullptr)
        if (it.Remove() == 0) ++takenByWalker;
    }
  });
  writer.join();
  walker.join();
  EXPECT_EQ(list.NumEntries(), 0);
  // Both threads have been joined, so the record is read without the mutex.
  std::vector<void*> released = g_deleted;
  std::sort(released.begin(), released.end());
  // Sorted, with no adjacent duplicates and exactly 2,000 entries: each payload was released
  // exactly once.
  EXPECT_EQ(std::adjacent_find(released.begin(), released.end()), released.end());
  EXPECT_EQ(released.size(), kEntries);
}

}  // namespace
