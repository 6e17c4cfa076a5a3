// Height-balanced binary search tree of CvqzTreeElement objects, threaded on
// a least-recently-used list, with an optional capacity that evicts the
// least recently used elements.
//
// CvqzAVLTree has no lock (REQUIRES: external synchronisation);
// CvqzLockedAVLTree adds one and the pin/release pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvqzTreeElement.h"

// One stored element with its place in the LRU list and its pin count.
class CvqzTreeNode {
 public:
  explicit CvqzTreeNode(CvqzTreeElement* element);
  // Deletes the element when its owned flag is set.
  ~CvqzTreeNode();
  CvqzTreeNode(const CvqzTreeNode&) = delete;
  CvqzTreeNode& operator=(const CvqzTreeNode&) = delete;

  CvqzTreeElement* element() const { return _element; }
  bool equals(const CvqzTreeElement& key, int mode) const { return _element->equals(key, mode); }
  bool greater(const CvqzTreeElement& key, int mode) const { return _element->greater(key, mode); }
  bool getOwned() const { return _element->getOwned(); }
  void setOwned(bool owned) { _element->setOwned(owned); }
  void mark() { _marked = true; }
  bool isMarked() const { return _marked; }
  void useCountUp() { ++_useCount; }
  void useCountDown() { --_useCount; }
  int32_t getUseCount() const { return _useCount; }

 private:
  friend class CvqzAVLTree;
  CvqzTreeElement* _element;
  CvqzTreeNode* _prev;  // towards the least recently used
  CvqzTreeNode* _next;  // towards the most recently used
  bool _marked;         // removal deferred to the last release
  bool _hashed;         // linked in the tree's hash index under _hash
  int32_t _useCount;    // pins held
  uint64_t _hash;       // the element's key hash, when _hashed
  CvqzTreeNode* _hashNext;  // next node of the same bucket
  CvqzTreeNode** _hashLink;  // the pointer to this node in its bucket's chain
};

class CvqzAVLTree {
 public:
  // Duplicates allowed, compare mode 0, no capacity.
  CvqzAVLTree();
  CvqzAVLTree(int32_t compareMode, bool duplicatesAllowed);
  // Removes every node, deleting owned elements.
  virtual ~CvqzAVLTree();
  CvqzAVLTree(const CvqzAVLTree&) = delete;
  CvqzAVLTree& operator=(const CvqzAVLTree&) = delete;

  // Stores the element; false (the caller keeps it) when its key is present
  // and duplicates are not allowed. At capacity, evicts a batch of the least
  // recently used elements (never the one just inserted).
  virtual bool insert(CvqzTreeElement* element);
  // Removes the element with the key; false when missing or pinned (a
  // pinned element is marked and goes at its last release). Deletes an
  // owned element: `key` must not be used afterwards when it is that element.
  virtual bool remove(CvqzTreeElement* key);
  virtual bool remove(CvqzTreeElement* key, bool takeLock);
  // The element with the key, made the most recently used; null when none.
  virtual CvqzTreeElement* find(const CvqzTreeElement* key);
  virtual bool isEmpty();
  // Walking: root, then the children of the node matching a key. These do
  // not change the LRU order.
  virtual CvqzTreeElement* root();
  virtual CvqzTreeElement* leftOf(const CvqzTreeElement* key);
  virtual CvqzTreeElement* rightOf(const CvqzTreeElement* key);
  // Reinitialises an empty tree; false (nothing changed) when not empty.
  virtual bool reset(int32_t compareMode, bool duplicatesAllowed, int32_t capacity,
                     int32_t evictionBatch);
  // Takes the element with the key out of the tree without deleting it,
  // whatever its owned flag; the caller owns it then. Null when missing or
  // pinned (a pinned element stays, unmarked).
  virtual CvqzTreeElement* extract(const CvqzTreeElement* key);

  // 0 = unlimited. A capacity needs an eviction batch of at least 1.
  void setCapacity(int32_t capacity) { _capacity = capacity; }
  void setEvictionBatch(int32_t batch) { _evictionBatch = batch; }
  virtual int32_t count() { return _count; }

 protected:
  struct AVLNode;

  // The node whose element compares equal to `key`: through the hash index
  // when it covers the tree and the key has a hash, else by the AVL walk.
  CvqzTreeNode* findNode(const CvqzTreeElement& key) const;
  void touch(CvqzTreeNode* node);
  // Removes a node unless pinned (then marks it); true when removed.
  bool removeNode(CvqzTreeNode* node);
  // Unlinks and destroys a node whatever its pins.
  void destroyNode(CvqzTreeNode* node);

 private:
  void evict(int32_t n, CvqzTreeNode* keep);
  bool insertAt(AVLNode*& at, CvqzTreeNode* node);
  bool deleteAt(AVLNode*& at, CvqzTreeNode* target);
  AVLNode* detachRightmost(AVLNode*& at);
  void rebalance(AVLNode*& at);
  void destroyAll(AVLNode* at);
  void lruAppend(CvqzTreeNode* node);
  void lruUnlink(CvqzTreeNode* node);
  // Hash index: every stored node whose element has a key hash, in a table
  // of at least as many buckets as nodes. It serves lookups only while no
  // stored element lacks a hash and duplicates are refused (with duplicates
  // the walk decides which of the equal elements is found). A lookup gives
  // up on a long chain and walks instead, so keys made to collide cost a
  // bounded number of compares more, never a scan of the tree.
  void hashLink(CvqzTreeNode* node);
  void hashUnlink(CvqzTreeNode* node);
  // Links `node` in first of the chain that starts at `head`.
  static void pushChain(CvqzTreeNode*& head, CvqzTreeNode* node);
  // Doubles the table (or makes the first); false when memory runs out.
  bool growBuckets();
  // The top bits of a multiplicative mix: elements' hashes need not spread.
  size_t bucketOf(uint64_t hash) const {
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> _bucketShift);
  }
  // Nodes come from and go back to small per-tree free lists, so a tree
  // whose size stays level costs no heap work per insert and remove.
  struct Spare;
  struct SpareList {
    Spare* head = nullptr;
    int32_t count = 0;
  };
  // A Node built from `args` in a spare of `spares`, or from the heap.
  template <class Node, class... Args>
  static Node* makeNode(SpareList& spares, Args... args);
  // Like delete (an owned element goes with a tree node); the memory is
  // kept in `spares` while the list has room.
  template <class Node>
  static void dropNode(SpareList& spares, Node* node);
  static void freeSpares(SpareList& spares);

  AVLNode* _root;
  int32_t _compareMode;
  bool _duplicatesAllowed;
  int32_t _capacity;
  int32_t _evictionBatch;
  int32_t _count;
  CvqzTreeNode* _lruHead;  // least recently used
  CvqzTreeNode* _lruTail;  // most recently used
  SpareList _spareAVLNodes;
  SpareList _spareTreeNodes;
  CvqzTreeNode** _buckets;  // null until the first hashed element
  size_t _bucketCount;      // a power of two
  int32_t _bucketShift;     // 64 - log2(_bucketCount)
  int32_t _unhashed;        // stored nodes outside the hash index
};
