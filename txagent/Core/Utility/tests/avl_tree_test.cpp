#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "CvqzAVLTree.h"
#include "CvqzLockedAVLTree.h"

namespace {

// Which elements are alive, so tests see what the tree deleted.
struct Registry {
  std::mutex lock;
  std::multiset<int> live;
  bool alive(int key) {
    std::lock_guard<std::mutex> hold(lock);
    return live.count(key) != 0;
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock);
    return live.size();
  }
};

class IntElement : public CvqzTreeElement {
 public:
  IntElement(int key, Registry* registry, bool owned = true)
      : key(key), _registry(registry), _owned(owned) {
    if (_registry != nullptr) {
      std::lock_guard<std::mutex> hold(_registry->lock);
      _registry->live.insert(key);
    }
  }
  ~IntElement() override {
    if (_registry != nullptr) {
      std::lock_guard<std::mutex> hold(_registry->lock);
      _registry->live.erase(_registry->live.find(key));
    }
  }
  bool equals(const CvqzTreeElement& other, int) const override {
    return key == static_cast<const IntElement&>(other).key;
  }
  bool greater(const CvqzTreeElement& other, int) const override {
    return key > static_cast<const IntElement&>(other).key;
  }
  bool getOwned() const override { return _owned; }
  void setOwned(bool owned) override { _owned = owned; }

  const int key;

 private:
  Registry* _registry;
  bool _owned;
};

int keyOf(const CvqzTreeElement* e) { return static_cast<const IntElement*>(e)->key; }

// How a HashedIntElement answers keyHash.
enum class HashMode {
  kDistinct,     // every key its own hash
  kColliding,    // three hashes for all keys
  kSomeWithout,  // every fifth key has none
};

class HashedIntElement : public IntElement {
 public:
  HashedIntElement(int key, Registry* registry, HashMode mode)
      : IntElement(key, registry), _mode(mode) {}
  bool keyHash(uint64_t& hash) const override {
    hash = _mode == HashMode::kColliding ? static_cast<uint64_t>(key % 3)
                                         : static_cast<uint64_t>(key);
    return _mode != HashMode::kSomeWithout || key % 5 != 0;
  }

 private:
  HashMode _mode;
};

// Walks the tree through root/leftOf/rightOf, checks the search order and the
// AVL balance of every node, and returns the keys in order.
int walk(CvqzAVLTree& tree, const CvqzTreeElement* at, int low, int high, std::vector<int>* keys,
         bool* ok) {
  if (at == nullptr) return 0;
  int key = keyOf(at);
  if (key <= low || key >= high) *ok = false;
  int left = walk(tree, tree.leftOf(at), low, key, keys, ok);
  keys->push_back(key);
  int right = walk(tree, tree.rightOf(at), key, high, keys, ok);
  if (std::abs(left - right) > 1) *ok = false;
  return 1 + std::max(left, right);
}

::testing::AssertionResult treeMatches(CvqzAVLTree& tree, const std::set<int>& oracle) {
  std::vector<int> keys;
  bool ok = true;
  walk(tree, tree.root(), INT32_MIN, INT32_MAX, &keys, &ok);
  if (!ok) return ::testing::AssertionFailure() << "order or balance broken";
  if (!std::equal(keys.begin(), keys.end(), oracle.begin(), oracle.end()))
    return ::testing::AssertionFailure() << "keys differ from the oracle";
  if (tree.count() != static_cast<int32_t>(oracle.size()))
    return ::testing::AssertionFailure() << "count " << tree.count() << " vs " << oracle.size();
  if (tree.isEmpty() != oracle.empty()) return ::testing::AssertionFailure() << "isEmpty wrong";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CvqzAVLTree, RandomInsertsAndRemovesMatchASetOracle) {
  Registry registry;
  {
    CvqzLockedAVLTree tree(0, false);
    std::set<int> oracle;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> keyDist(0, 399);
    for (int step = 0; step < 4000; ++step) {
      int key = keyDist(random);
      if (random() % 3 != 0) {
        auto* e = new IntElement(key, &registry);
        bool inserted = tree.insert(e);
        ASSERT_EQ(oracle.insert(key).second, inserted) << "step " << step;
        if (!inserted) delete e;  // refused: still the caller's
      } else {
        IntElement probe(key, nullptr);
        ASSERT_EQ(oracle.erase(key) == 1, tree.remove(&probe)) << "step " << step;
      }
      ASSERT_TRUE(treeMatches(tree, oracle)) << "step " << step;
      IntElement probe(keyDist(random), nullptr);
      CvqzTreeElement* found = tree.find(&probe);
      ASSERT_EQ(oracle.count(probe.key) == 1, found != nullptr);
      if (found != nullptr) {
        EXPECT_EQ(probe.key, keyOf(found));
      }
    }
    EXPECT_EQ(oracle.size(), registry.size());
  }
  EXPECT_EQ(0u, registry.size()) << "the tree's destructor deletes owned elements";
}

// Elements with a key hash are found through the tree's hash index. Whatever
// the hashes (distinct, colliding, some missing), every way an element
// leaves (remove, extract, eviction, the last release of a marked one) must
// take it out of the index, and the index must find what the walk finds.
TEST(CvqzAVLTree, HashedElementsAreFoundAsByTheWalk) {
  for (HashMode mode : {HashMode::kDistinct, HashMode::kColliding, HashMode::kSomeWithout}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Registry registry;
    {
      CvqzLockedAVLTree tree(0, false);
      tree.setCapacity(150);
      tree.setEvictionBatch(5);
      std::set<int> oracle;
      std::mt19937 random(777);
      std::uniform_int_distribution<int> keyDist(0, 299);
      for (int step = 0; step < 6000; ++step) {
        const int key = keyDist(random);
        HashedIntElement probe(key, nullptr, mode);
        switch (random() % 6) {
          case 0:
          case 1: {
            auto* e = new HashedIntElement(key, &registry, mode);
            const bool inserted = tree.insert(e);
            ASSERT_EQ(oracle.count(key) == 0, inserted) << "step " << step;
            if (!inserted) delete e;
            // Eviction may have removed others: the live elements are the tree's.
            std::lock_guard<std::mutex> hold(registry.lock);
            oracle.clear();
            oracle.insert(registry.live.begin(), registry.live.end());
            break;
          }
          case 2:
            ASSERT_EQ(oracle.erase(key) == 1, tree.remove(&probe)) << "step " << step;
            break;
          case 3: {
            CvqzTreeElement* out = tree.extract(&probe);
            ASSERT_EQ(oracle.erase(key) == 1, out != nullptr) << "step " << step;
            delete out;
            break;
          }
          case 4:
            // A pinned element marked by remove goes at its release.
            if (tree.findAndPin(&probe) != nullptr) {
              EXPECT_FALSE(tree.remove(&probe));
              EXPECT_EQ(nullptr, tree.release(&probe));
              oracle.erase(key);
            }
            break;
          default:
            break;
        }
        HashedIntElement look(keyDist(random), nullptr, mode);
        CvqzTreeElement* found = tree.find(&look);
        ASSERT_EQ(oracle.count(look.key) == 1, found != nullptr) << "step " << step;
        if (found != nullptr) {
          ASSERT_EQ(look.key, keyOf(found));
        }
        IntElement unhashed(look.key, nullptr);  // a key without a hash walks
        ASSERT_EQ(found, tree.find(&unhashed));
      }
      ASSERT_TRUE(treeMatches(tree, oracle));
    }
    EXPECT_EQ(0u, registry.size());
  }
}

// A key that counts the comparisons made with it; every key has one hash.
class CountingProbe : public IntElement {
 public:
  explicit CountingProbe(int key) : IntElement(key, nullptr) {}
  bool equals(const CvqzTreeElement& other, int mode) const override {
    ++calls;
    return IntElement::equals(other, mode);
  }
  bool greater(const CvqzTreeElement& other, int mode) const override {
    ++calls;
    return IntElement::greater(other, mode);
  }
  bool keyHash(uint64_t& hash) const override {
    hash = 7;
    return true;
  }
  mutable int calls = 0;
};

class SameHashElement : public IntElement {
 public:
  using IntElement::IntElement;
  bool keyHash(uint64_t& hash) const override {
    hash = 7;
    return true;
  }
};

// Keys made to share one hash (names chosen by whoever writes the records)
// cost a bounded number of comparisons, not a scan of every element.
TEST(CvqzAVLTree, KeysOfOneHashAreFoundWithoutScanningThemAll) {
  Registry registry;
  CvqzLockedAVLTree tree(0, false);
  constexpr int kElements = 2000;
  for (int k = 0; k < kElements; ++k) ASSERT_TRUE(tree.insert(new SameHashElement(k, &registry)));
  for (int key : {0, kElements / 2, kElements - 1, kElements + 5}) {
    CountingProbe probe(key);
    CvqzTreeElement* found = tree.find(&probe);
    if (key < kElements) {
      ASSERT_NE(nullptr, found);
      EXPECT_EQ(key, keyOf(found));
    } else {
      EXPECT_EQ(nullptr, found);
    }
    EXPECT_LT(probe.calls, 100) << "key " << key;
  }
}

// Nodes of removed elements are kept for reuse only up to a bound; the rest
// go back to the heap. Emptying a large tree and filling it again must
// reuse the kept ones and leak none (the leak checker sees the rest), and
// an owned element still goes with its node.
TEST(CvqzAVLTree, EmptiedTreeFillsAgainFromKeptAndNewNodes) {
  Registry registry;
  {
    CvqzAVLTree tree(0, false);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::set<int> oracle;
      for (int k = 0; k < 300; ++k) {
        ASSERT_TRUE(tree.insert(new IntElement(k * 7 % 300, &registry)));
        oracle.insert(k * 7 % 300);
      }
      ASSERT_TRUE(treeMatches(tree, oracle));
      for (int k = 0; k < 300; k += 2) {
        IntElement probe(k, nullptr);
        ASSERT_TRUE(tree.remove(&probe));
        oracle.erase(k);
        EXPECT_FALSE(registry.alive(k));
      }
      ASSERT_TRUE(treeMatches(tree, oracle));
      for (int k = 1; k < 300; k += 2) {
        IntElement probe(k, nullptr);
        ASSERT_TRUE(tree.remove(&probe));
      }
      EXPECT_TRUE(treeMatches(tree, {}));
      EXPECT_EQ(0u, registry.size());
    }
    ASSERT_TRUE(tree.insert(new IntElement(5, &registry)));
  }
  EXPECT_EQ(0u, registry.size());
}

TEST(CvqzAVLTree, SequentialKeysStayBalanced) {
  CvqzAVLTree tree(0, false);
  std::set<int> oracle;
  for (int k = 0; k < 1000; ++k) {
    ASSERT_TRUE(tree.insert(new IntElement(k, nullptr)));
    oracle.insert(k);
  }
  ASSERT_TRUE(treeMatches(tree, oracle));
  for (int k = 0; k < 1000; k += 2) {
    IntElement probe(k, nullptr);
    ASSERT_TRUE(tree.remove(&probe));
    oracle.erase(k);
  }
  EXPECT_TRUE(treeMatches(tree, oracle));
}

TEST(CvqzAVLTree, DuplicateKeyIsRefusedAndLeftToTheCaller) {
  Registry registry;
  CvqzAVLTree tree(0, false);
  ASSERT_TRUE(tree.insert(new IntElement(7, &registry)));
  IntElement* second = new IntElement(7, &registry);
  EXPECT_FALSE(tree.insert(second));
  EXPECT_EQ(2u, registry.size());
  EXPECT_TRUE(second->getOwned());  // the flag is restored
  delete second;
  EXPECT_EQ(1, tree.count());

  CvqzAVLTree withDuplicates;  // the default allows them
  ASSERT_TRUE(withDuplicates.insert(new IntElement(7, &registry)));
  EXPECT_TRUE(withDuplicates.insert(new IntElement(7, &registry)));
  EXPECT_EQ(2, withDuplicates.count());
}

TEST(CvqzAVLTree, UnownedElementsSurviveRemoval) {
  Registry registry;
  IntElement kept(3, &registry, /*owned=*/false);
  {
    CvqzAVLTree tree(0, false);
    ASSERT_TRUE(tree.insert(&kept));
    IntElement probe(3, nullptr);
    ASSERT_TRUE(tree.remove(&probe));
    ASSERT_TRUE(tree.insert(&kept));
  }
  EXPECT_TRUE(registry.alive(3));
}

TEST(CvqzAVLTree, LruEvictionAtCapacity) {
  Registry registry;
  CvqzLockedAVLTree tree(0, false);
  tree.setCapacity(10000);
  tree.setEvictionBatch(5);
  for (int k = 0; k < 9999; ++k) ASSERT_TRUE(tree.insert(new IntElement(k, &registry)));
  EXPECT_EQ(9999, tree.count());
  IntElement zero(0, nullptr);
  ASSERT_NE(nullptr, tree.find(&zero));  // 0 becomes the most recently used

  ASSERT_TRUE(tree.insert(new IntElement(9999, &registry)));  // the 10000th
  EXPECT_EQ(9995, tree.count());
  for (int k = 1; k <= 5; ++k) EXPECT_FALSE(registry.alive(k)) << k;
  EXPECT_TRUE(registry.alive(0));
  EXPECT_TRUE(registry.alive(6));
  EXPECT_TRUE(registry.alive(9999));
}

TEST(CvqzAVLTree, WalkingDoesNotChangeTheLruOrder) {
  Registry registry;
  CvqzAVLTree tree(0, false);
  for (int k : {5, 3, 8, 1, 4, 7, 9, 2, 6}) ASSERT_TRUE(tree.insert(new IntElement(k, &registry)));
  std::vector<int> keys;
  bool ok = true;
  walk(tree, tree.root(), INT32_MIN, INT32_MAX, &keys, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}), keys);
  // The oldest inserts (5, 3) are still the first to go.
  tree.setCapacity(10);
  tree.setEvictionBatch(2);
  ASSERT_TRUE(tree.insert(new IntElement(10, &registry)));
  EXPECT_FALSE(registry.alive(5));
  EXPECT_FALSE(registry.alive(3));
  EXPECT_TRUE(registry.alive(8));
}

TEST(CvqzLockedAVLTree, RemoveOfAPinnedElementIsDeferredToTheLastRelease) {
  Registry registry;
  CvqzLockedAVLTree tree(0, false);
  ASSERT_TRUE(tree.insert(new IntElement(1, &registry)));
  IntElement key(1, nullptr);
  CvqzTreeElement* first = tree.findAndPin(&key);
  CvqzTreeElement* second = tree.findAndPin(&key);
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(first, second);

  EXPECT_FALSE(tree.remove(&key));
  EXPECT_TRUE(registry.alive(1));
  EXPECT_EQ(first, tree.release(&key));  // one pin left
  EXPECT_TRUE(registry.alive(1));
  EXPECT_EQ(1, keyOf(first));
  EXPECT_EQ(nullptr, tree.release(&key));  // the last one removes it
  EXPECT_FALSE(registry.alive(1));
  EXPECT_EQ(0, tree.count());
  EXPECT_EQ(nullptr, tree.find(&key));
}

// extract takes an element out whole: the tree forgets it (the walk, the
// count and the LRU list), but it is not deleted, owned or not; a pinned
// one stays where it is, unmarked.
TEST(CvqzLockedAVLTree, ExtractHandsOverUnpinnedElementsOnly) {
  Registry registry;
  CvqzLockedAVLTree tree(0, false);
  tree.setCapacity(100);
  tree.setEvictionBatch(1);
  std::set<int> oracle;
  for (int k = 1; k <= 40; ++k) {
    ASSERT_TRUE(tree.insert(new IntElement(k, &registry)));
    oracle.insert(k);
  }
  for (int k : {20, 1, 40, 13}) {  // inner, smallest, largest, any
    SCOPED_TRACE(k);
    IntElement key(k, nullptr);
    CvqzTreeElement* taken = tree.extract(&key);
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(k, keyOf(taken));
    EXPECT_TRUE(registry.alive(k));
    EXPECT_TRUE(taken->getOwned());
    oracle.erase(k);
    EXPECT_TRUE(treeMatches(tree, oracle));
    EXPECT_EQ(nullptr, tree.find(&key));
    EXPECT_EQ(nullptr, tree.extract(&key));  // gone
    delete taken;
  }
  IntElement pinnedKey(7, nullptr);
  CvqzTreeElement* pinned = tree.findAndPin(&pinnedKey);
  ASSERT_NE(nullptr, pinned);
  EXPECT_EQ(nullptr, tree.extract(&pinnedKey));
  EXPECT_TRUE(treeMatches(tree, oracle));
  EXPECT_EQ(pinned, tree.release(&pinnedKey));  // not marked: still there
  EXPECT_EQ(pinned, tree.extract(&pinnedKey));
  delete pinned;
  oracle.erase(7);
  // The LRU list lost the extracted nodes: filling the tree evicts only
  // elements it still holds, least recently used first.
  for (int k = 100; tree.count() < 99; ++k) ASSERT_TRUE(tree.insert(new IntElement(k, &registry)));
  ASSERT_TRUE(tree.insert(new IntElement(1000, &registry)));
  EXPECT_FALSE(registry.alive(2));
  EXPECT_TRUE(registry.alive(3));
  EXPECT_EQ(static_cast<size_t>(tree.count()), registry.size());
}

TEST(CvqzLockedAVLTree, ReleaseWithoutRemoveKeepsTheElement) {
  Registry registry;
  CvqzLockedAVLTree tree(0, false);
  ASSERT_TRUE(tree.insert(new IntElement(4, &registry)));
  IntElement key(4, nullptr);
  CvqzTreeElement* pinned = tree.findAndPin(&key);
  EXPECT_EQ(pinned, tree.release(&key));
  EXPECT_TRUE(tree.remove(&key));  // no pin left: removed at once
  EXPECT_FALSE(registry.alive(4));
}

TEST(CvqzLockedAVLTree, ForcedEvictionNeverFreesAPinnedElement) {
  struct Case {
    const char* name;
    std::vector<int> pinned;  // pinned before the tree fills, so at the LRU head
    int32_t countAfter;
    std::vector<int> marked;  // removal deferred to the release
  };
  const Case cases[] = {
      // The forced pass steps past 0 and evicts 1.
      {"one pinned head", {0}, 9, {0}},
      // Every node the passes reach is pinned: nothing goes, eviction still ends.
      {"all of the pass pinned", {0, 1, 2}, 10, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry registry;
    CvqzLockedAVLTree tree(0, false);
    tree.setCapacity(10);
    tree.setEvictionBatch(5);
    std::vector<CvqzTreeElement*> held;
    for (int k : c.pinned) {
      ASSERT_TRUE(tree.insert(new IntElement(k, &registry)));
      IntElement key(k, nullptr);
      held.push_back(tree.findAndPin(&key));
    }
    for (int k = static_cast<int>(c.pinned.size()); k < 10; ++k)
      ASSERT_TRUE(tree.insert(new IntElement(k, &registry)));
    EXPECT_EQ(c.countAfter, tree.count());
    for (CvqzTreeElement* e : held) {
      ASSERT_TRUE(registry.alive(keyOf(e)));  // and readable: ASan checks the access
    }
    // Marked ones go at their release; the others stay.
    for (int k : c.pinned) {
      IntElement key(k, nullptr);
      bool marked = std::count(c.marked.begin(), c.marked.end(), k) != 0;
      CvqzTreeElement* after = tree.release(&key);
      EXPECT_EQ(marked, after == nullptr) << k;
      EXPECT_EQ(!marked, registry.alive(k)) << k;
    }
  }
}

TEST(CvqzLockedAVLTree, PinnedElementsStayValidUnderConcurrentEviction) {
  Registry registry;
  CvqzLockedAVLTree tree(0, false);
  tree.setCapacity(64);
  tree.setEvictionBatch(5);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      for (int i = 0; i < 3000; ++i) {
        int key = static_cast<int>(random() % 200);
        switch (random() % 4) {
          case 0:
          case 1: {
            auto* e = new IntElement(key, &registry);
            if (!tree.insert(e)) delete e;
            break;
          }
          case 2: {
            IntElement probe(key, nullptr);
            CvqzTreeElement* e = tree.findAndPin(&probe);
            if (e == nullptr) break;
            // Used without the lock while others insert, evict and remove.
            for (int spin = 0; spin < 50; ++spin)
              if (keyOf(e) != key) failed = true;
            tree.release(&probe);
            break;
          }
          default: {
            IntElement probe(key, nullptr);
            tree.remove(&probe);
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(static_cast<size_t>(tree.count()), registry.size());
}
