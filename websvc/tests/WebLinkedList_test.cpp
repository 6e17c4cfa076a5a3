/*
 * Tests websvc::LinkedList, a list that shares its ring with the framework's ::LinkedList but has
 * its own result codes and element allocator. The list owns its payloads through a delete
 * callback. recordDelete logs each deleted payload into g_deleted, so tests can see what was freed
 * and when. ListTest starts with a, b, c and restores the allocator in TearDown. Removals and
 * Clear under a live iterator only mark elements, and their deletes happen when the last iterator
 * ends.
 */
#include "WebLinkedList.h"

#include "LinkedList.h"  // the framework's

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using websvc::LinkedList;
using websvc::LinkedListIter;

// Writable arrays give each payload a fixed address, since the list compares payloads by pointer.
char A[] = "a", B[] = "b", C[] = "c", D[] = "d";

std::vector<std::string> g_deleted;
// Logs the text of each payload the list deletes.
void recordDelete(void* p) { g_deleted.push_back(static_cast<const char*>(p)); }

std::vector<std::string> contents(LinkedList* list) {
  std::vector<std::string> out;
  LinkedListIter it(list);
  while (void* p = it.Next()) out.push_back(static_cast<const char*>(p));
  return out;
}

// Fails element allocations while installed.
void* failingAlloc(size_t) { return nullptr; }

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deleted.clear();
    ASSERT_EQ(list.AppendEntry(A), 0);
    ASSERT_EQ(list.AppendEntry(B), 0);
    ASSERT_EQ(list.AppendEntry(C), 0);
  }
  void TearDown() override { websvc::SetListElemAllocator(nullptr); }
  LinkedList list{recordDelete};
};

TEST_F(ListTest, VariantResultCodes) {
  // Cases differ in the operation; each starts from a, b, c.
  struct Case {
    const char* name;
    int (*op)(LinkedList*);
    int rc;
    std::vector<std::string> after;
    std::vector<std::string> deleted;
  };
  // Codes seen: 0 for success, 5 for not found (also for an iterator Remove before any Next) and 2
  // when no element can be allocated. A failed add or append leaves the list unchanged.
  const Case cases[] = {
      {"remove absent", [](LinkedList* l) { return l->RemoveEntry(D); }, 5, {"a", "b", "c"}, {}},
      {"remove present", [](LinkedList* l) { return l->RemoveEntry(B); }, 0, {"a", "c"}, {"b"}},
      {"iterator remove before Next",
       [](LinkedList* l) {
         LinkedListIter it(l);
         return it.Remove();
       },
       5, {"a", "b", "c"}, {}},
      {"replace present", [](LinkedList* l) { return l->ReplaceEntry(B, D); }, 0, {"a", "d", "c"}, {}},
      {"replace absent", [](LinkedList* l) { return l->ReplaceEntry(D, A); }, 5, {"a", "b", "c"}, {}},
      {"append without memory",
       [](LinkedList* l) {
         websvc::SetListElemAllocator(failingAlloc);
         int rc = l->AppendEntry(D);
         websvc::SetListElemAllocator(nullptr);
         return rc;
       },
       2, {"a", "b", "c"}, {}},
      {"add without memory",
       [](LinkedList* l) {
         websvc::SetListElemAllocator(failingAlloc);
         int rc = l->AddEntry(D);
         websvc::SetListElemAllocator(nullptr);
         return rc;
       },
       2, {"a", "b", "c"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedList l(recordDelete);
    ASSERT_EQ(l.AppendEntry(A), 0);
    ASSERT_EQ(l.AppendEntry(B), 0);
    ASSERT_EQ(l.AppendEntry(C), 0);
    // Only the deletes made by the operation itself are compared.
    g_deleted.clear();
    EXPECT_EQ(c.op(&l), c.rc);
    EXPECT_EQ(contents(&l), c.after);
    EXPECT_EQ(l.NumEntries(), c.after.size());
    EXPECT_EQ(g_deleted, c.deleted);
    g_deleted.clear();
    // Clear deletes every payload still on the list.
    l.Clear();
    EXPECT_EQ(l.NumEntries(), 0);
    EXPECT_EQ(l.First(), nullptr);
  }
}

TEST_F(ListTest, ReplacedPayloadIsNotDeletedAndTheNewOneIsOwned) {
  // Replace hands the old payload back without deleting it; the list now owns D.
  ASSERT_EQ(list.ReplaceEntry(A, D), 0);
  EXPECT_TRUE(g_deleted.empty());
  EXPECT_EQ(list.First(), D);
  EXPECT_EQ(list.OnList(A), 0);
  EXPECT_EQ(list.OnList(D), 1);
  // RemoveFirst hands the payload to its caller; the list deletes the rest.
  EXPECT_EQ(list.RemoveFirst(), D);
  EXPECT_TRUE(g_deleted.empty());
  list.Clear();
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"b", "c"}));
}

// The framework's list and this variant share the ring: in one binary they
// differ only in their codes and allocators.
TEST(SharedRingTest, FrameworkListAndVariantInOneProgram) {
  ::LinkedList framework(nullptr);
  LinkedList variant(nullptr);
  for (void* p : {static_cast<void*>(A), static_cast<void*>(B)}) {
    ASSERT_EQ(framework.AppendEntry(p), 0);
    ASSERT_EQ(variant.AppendEntry(p), 0);
  }
  // The two lists differ in codes: not found, and 2 against 5 for an iterator Remove before any
  // Next.
  EXPECT_EQ(framework.RemoveEntry(C), LINKEDLIST_NOT_FOUND);
  EXPECT_EQ(variant.RemoveEntry(C), websvc::kListNotFound);
  ::LinkedListIter fit(&framework);
  LinkedListIter vit(&variant);
  EXPECT_EQ(fit.Remove(), 2);
  EXPECT_EQ(vit.Remove(), 5);
  EXPECT_EQ(fit.Next(), A);
  EXPECT_EQ(vit.Next(), A);
  EXPECT_EQ(fit.Remove(), 0);
  EXPECT_EQ(vit.Remove(), 0);
  EXPECT_EQ(framework.NumEntries(), 1);
  EXPECT_EQ(variant.NumEntries(), 1);
}

TEST_F(ListTest, RemovalsUnderLiveIteratorsOnlyMarkUntilTheLastFinishes) {
  auto* first = new LinkedListIter(&list);
  auto* second = new LinkedListIter(&list);
  EXPECT_EQ(first->Next(), A);
  EXPECT_EQ(first->Remove(), 0);
  EXPECT_EQ(first->Removed(), 1);
  EXPECT_EQ(list.NumEntries(), 2);
  // A is already marked by the iterator, so removing it again is not found.
  EXPECT_EQ(list.RemoveEntry(A), 5);  // marked only: no live element holds it
  EXPECT_EQ(list.RemoveEntry(C), 0);
  EXPECT_TRUE(g_deleted.empty());
  // Both walks skip the marked elements.
  EXPECT_EQ(first->Next(), B);
  EXPECT_EQ(first->Next(), nullptr);
  EXPECT_EQ(second->Next(), B);
  delete first;
  // The second iterator is still live, so the marked payloads stay.
  EXPECT_TRUE(g_deleted.empty());
  delete second;
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(contents(&list), std::vector<std::string>{"b"});
}

TEST_F(ListTest, ReplaceUnderAnIteratorIsSeenByTheWalk) {
  LinkedListIter it(&list);
  EXPECT_EQ(it.Next(), A);
  ASSERT_EQ(list.ReplaceEntry(B, D), 0);
  EXPECT_EQ(it.Next(), D);
  EXPECT_EQ(it.Next(), C);
  EXPECT_EQ(it.Next(), nullptr);
  // After the null that ends a pass, Next starts again at the first element.
  EXPECT_EQ(it.Next(), A);  // a new pass
}

TEST_F(ListTest, ClearUnderAnIteratorMarksEverythingAndTheIteratorFinishesIt) {
  {
    LinkedListIter it(&list);
    EXPECT_EQ(it.Next(), A);
    list.Clear();
    // The count drops to 0 at once, but the payloads are deleted only when the iterator goes out
    // of scope.
    EXPECT_EQ(list.NumEntries(), 0);
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_TRUE(g_deleted.empty());
  }
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.First(), nullptr);
}

TEST(ListLockTest, AListWithAPassedLockUsesItAndAListWithoutOneStillWorks) {
  websvc::QYOGX_Lock lock;
  LinkedList withLock(&lock, nullptr);
  LinkedList unlocked(nullptr, nullptr);
  for (LinkedList* l : {&withLock, &unlocked}) {
    ASSERT_EQ(l->AddEntry(B), 0);
    // AddEntry puts each payload in front, so adding B then A gives a, b with or without a lock.
    ASSERT_EQ(l->AddEntry(A), 0);
    EXPECT_EQ(contents(l), (std::vector<std::string>{"a", "b"}));
  }
  // The passed lock is free again after every operation.
  EXPECT_EQ(lock.Lock(), 0);
  EXPECT_EQ(lock.Unlock(), 0);
}

}  // namespace
