// CvqzAVLTree with its own mutex around every operation, and pinning: an
// element returned by findAndPin stays valid, and may be used without the
// lock, until the matching release.
#pragma once

#include "CvqzAVLTree.h"
#include "CvqzMutex.h"

class CvqzLockedAVLTree : public CvqzAVLTree {
 public:
  CvqzLockedAVLTree() = default;
  CvqzLockedAVLTree(int32_t compareMode, bool duplicatesAllowed)
      : CvqzAVLTree(compareMode, duplicatesAllowed) {}
  ~CvqzLockedAVLTree() override = default;

  bool insert(CvqzTreeElement* element) override;
  bool remove(CvqzTreeElement* key) override { return remove(key, true); }
  // takeLock false: the caller holds the tree's lock (see lock()).
  bool remove(CvqzTreeElement* key, bool takeLock) override;
  CvqzTreeElement* find(const CvqzTreeElement* key) override;
  bool isEmpty() override;
  CvqzTreeElement* root() override;
  CvqzTreeElement* leftOf(const CvqzTreeElement* key) override;
  CvqzTreeElement* rightOf(const CvqzTreeElement* key) override;
  bool reset(int32_t compareMode, bool duplicatesAllowed, int32_t capacity,
             int32_t evictionBatch) override;
  int32_t count() override;
  CvqzTreeElement* extract(const CvqzTreeElement* key) override;

  // find, and pin the element against deletion until release.
  CvqzTreeElement* findAndPin(const CvqzTreeElement* key);
  // Drops one pin of the element with the key. Returns the element, or null
  // when it was marked for removal and has now been removed (and deleted,
  // when owned), or when no element has the key.
  CvqzTreeElement* release(const CvqzTreeElement* key);

  // The tree's mutex, recursive for its owner.
  int lock() { return _mutex.Lock(); }
  int unlock() { return _mutex.Unlock(); }

 private:
  CvqzMutex _mutex;
};
