// Element interface of the AVL trees.
#pragma once

#include <cstdint>

// Every class stored in a CvqzAVLTree or CvqzLockedAVLTree implements this.
// The tree orders elements with equals/greater under its compare mode (0 in
// every tree of the analyzer: compare the full key) and deletes an element
// when the element's node goes while getOwned() answers true.
class CvqzTreeElement {
 public:
  virtual ~CvqzTreeElement() = default;

  // Same key as `other` under `compareMode`.
  virtual bool equals(const CvqzTreeElement& other, int compareMode) const = 0;
  // This element sorts after `other` under `compareMode`.
  virtual bool greater(const CvqzTreeElement& other, int compareMode) const = 0;
  // Both in one: 0 when other.equals(*this), above 0 when greater(other),
  // below 0 otherwise. A class whose two answers come from one comparison
  // overrides it, so that a tree step compares once.
  virtual int compare(const CvqzTreeElement& other, int compareMode) const {
    if (other.equals(*this, compareMode)) return 0;
    return greater(other, compareMode) ? 1 : -1;
  }
  // Diagnostic text of the element; the trees never call it. May be null.
  virtual const char* print(int detail) { (void)detail; return nullptr; }
  // True: the tree deletes the element when it drops it.
  virtual bool getOwned() const = 0;
  virtual void setOwned(bool owned) = 0;
  // Called by the tree as the element leaves or enters it.
  virtual void onRemove() {}
  virtual void onInsert() {}
  // A hash of what compare() looks at: elements that compare equal must
  // give equal hashes. False (the default) when the class has none. A tree
  // without duplicates whose elements all have one finds a key through them
  // instead of walking; the element found is the same.
  virtual bool keyHash(uint64_t& hash) const { (void)hash; return false; }
};
