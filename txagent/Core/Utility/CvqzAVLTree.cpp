#include "CvqzAVLTree.h"

#include <algorithm>
#include <new>

CvqzTreeNode::CvqzTreeNode(CvqzTreeElement* element)
    : _element(element),
      _prev(nullptr),
      _next(nullptr),
      _marked(false),
      _hashed(false),
      _useCount(0),
      _hash(0),
      _hashNext(nullptr),
      _hashLink(nullptr) {}

CvqzTreeNode::~CvqzTreeNode() {
  if (_element != nullptr && _element->getOwned()) delete _element;
}

// One position of the AVL tree; owns its tree node.
struct CvqzAVLTree::AVLNode {
  AVLNode* left = nullptr;
  AVLNode* right = nullptr;
  CvqzTreeNode* node = nullptr;
  int32_t height = 1;  // of the subtree rooted here
};

namespace {

template <typename N>
int32_t heightOf(const N* n) {
  return n != nullptr ? n->height : 0;
}

template <typename N>
void updateHeight(N* n) {
  n->height = 1 + std::max(heightOf(n->left), heightOf(n->right));
}

template <typename N>
void rotateRight(N*& at) {
  N* pivot = at->left;
  at->left = pivot->right;
  pivot->right = at;
  updateHeight(at);
  updateHeight(pivot);
  at = pivot;
}

template <typename N>
void rotateLeft(N*& at) {
  N* pivot = at->right;
  at->right = pivot->left;
  pivot->left = at;
  updateHeight(at);
  updateHeight(pivot);
  at = pivot;
}

}  // namespace

CvqzAVLTree::CvqzAVLTree() : CvqzAVLTree(0, true) {}

CvqzAVLTree::CvqzAVLTree(int32_t compareMode, bool duplicatesAllowed)
    : _root(nullptr),
      _compareMode(compareMode),
      _duplicatesAllowed(duplicatesAllowed),
      _capacity(0),
      _evictionBatch(0),
      _count(0),
      _lruHead(nullptr),
      _lruTail(nullptr),
      _buckets(nullptr),
      _bucketCount(0),
      _bucketShift(64),
      _unhashed(0) {}

CvqzAVLTree::~CvqzAVLTree() {
  destroyAll(_root);
  freeSpares(_spareAVLNodes);
  freeSpares(_spareTreeNodes);
  delete[] _buckets;
}

// --- node memory ----------------------------------------------------------

namespace {
constexpr int32_t kMaxSpareNodes = 64;  // per list; bounds the memory kept
}  // namespace

// Raw memory of a destroyed node, waiting to be reused.
struct CvqzAVLTree::Spare {
  Spare* next;
};

void CvqzAVLTree::freeSpares(SpareList& spares) {
  while (spares.head != nullptr) {
    Spare* next = spares.head->next;
    spares.head->~Spare();
    ::operator delete(static_cast<void*>(spares.head));
    spares.head = next;
  }
  spares.count = 0;
}

template <class Node, class... Args>
Node* CvqzAVLTree::makeNode(SpareList& spares, Args... args) {
  if (spares.head == nullptr) return new Node(args...);
  Spare* spare = spares.head;
  spares.head = spare->next;
  --spares.count;
  spare->~Spare();
  return new (static_cast<void*>(spare)) Node(args...);
}

template <class Node>
void CvqzAVLTree::dropNode(SpareList& spares, Node* node) {
  static_assert(sizeof(Node) >= sizeof(Spare), "a spare link must fit in a node");
  if (spares.count >= kMaxSpareNodes) {
    delete node;
    return;
  }
  node->~Node();
  spares.head = new (static_cast<void*>(node)) Spare{spares.head};
  ++spares.count;
}

void CvqzAVLTree::destroyAll(AVLNode* at) {
  if (at == nullptr) return;
  AVLNode* left = at->left;
  AVLNode* right = at->right;
  at->node->element()->onRemove();
  delete at->node;
  delete at;
  destroyAll(left);
  destroyAll(right);
}

bool CvqzAVLTree::reset(int32_t compareMode, bool duplicatesAllowed, int32_t capacity,
                        int32_t evictionBatch) {
  if (_root != nullptr) return false;
  _compareMode = compareMode;
  _duplicatesAllowed = duplicatesAllowed;
  _capacity = capacity;
  _evictionBatch = evictionBatch;
  _count = 0;
  _lruHead = _lruTail = nullptr;
  return true;
}

// --- LRU list -------------------------------------------------------------

void CvqzAVLTree::lruAppend(CvqzTreeNode* node) {
  node->_prev = _lruTail;
  node->_next = nullptr;
  if (_lruTail != nullptr)
    _lruTail->_next = node;
  else
    _lruHead = node;
  _lruTail = node;
}

void CvqzAVLTree::lruUnlink(CvqzTreeNode* node) {
  if (node->_prev != nullptr)
    node->_prev->_next = node->_next;
  else
    _lruHead = node->_next;
  if (node->_next != nullptr)
    node->_next->_prev = node->_prev;
  else
    _lruTail = node->_prev;
  node->_prev = node->_next = nullptr;
}

void CvqzAVLTree::touch(CvqzTreeNode* node) {
  if (node == _lruTail) return;
  lruUnlink(node);
  lruAppend(node);
}

// --- hash index -----------------------------------------------------------

namespace {
constexpr int32_t kFirstBucketBits = 4;
// Nodes of one chain a lookup compares before it walks the tree instead.
constexpr int32_t kMostChainSteps = 16;
}  // namespace

void CvqzAVLTree::pushChain(CvqzTreeNode*& head, CvqzTreeNode* node) {
  node->_hashNext = head;
  if (head != nullptr) head->_hashLink = &node->_hashNext;
  node->_hashLink = &head;
  head = node;
}

bool CvqzAVLTree::growBuckets() {
  const int32_t bits = _buckets == nullptr ? kFirstBucketBits : 64 - _bucketShift + 1;
  const size_t count = static_cast<size_t>(1) << bits;
  auto* buckets = new (std::nothrow) CvqzTreeNode*[count]();
  if (buckets == nullptr) return false;
  CvqzTreeNode** old = _buckets;
  const size_t oldCount = _bucketCount;
  _buckets = buckets;
  _bucketCount = count;
  _bucketShift = 64 - bits;
  for (size_t i = 0; i < oldCount; ++i) {
    for (CvqzTreeNode* node = old[i]; node != nullptr;) {
      CvqzTreeNode* next = node->_hashNext;
      pushChain(_buckets[bucketOf(node->_hash)], node);
      node = next;
    }
  }
  delete[] old;
  return true;
}

void CvqzAVLTree::hashLink(CvqzTreeNode* node) {
  node->_hashed = false;
  uint64_t hash = 0;
  if (_duplicatesAllowed || !node->element()->keyHash(hash)) {
    ++_unhashed;
    return;
  }
  // At most one node per bucket on average; a table that cannot grow takes
  // longer chains, and without any table the walk serves.
  if (static_cast<size_t>(_count) >= _bucketCount) (void)growBuckets();
  if (_buckets == nullptr) {
    ++_unhashed;
    return;
  }
  node->_hash = hash;
  node->_hashed = true;
  pushChain(_buckets[bucketOf(hash)], node);
}

void CvqzAVLTree::hashUnlink(CvqzTreeNode* node) {
  if (!node->_hashed) {
    --_unhashed;
    return;
  }
  *node->_hashLink = node->_hashNext;
  if (node->_hashNext != nullptr) node->_hashNext->_hashLink = node->_hashLink;
  node->_hashNext = nullptr;
  node->_hashLink = nullptr;
  node->_hashed = false;
}

// --- search ---------------------------------------------------------------

CvqzTreeNode* CvqzAVLTree::findNode(const CvqzTreeElement& key) const {
  uint64_t hash = 0;
  if (_unhashed == 0 && _buckets != nullptr && !_duplicatesAllowed && key.keyHash(hash)) {
    // Equal keys have equal hashes, and without duplicates at most one
    // element compares equal: the one the walk would reach.
    int32_t steps = 0;
    CvqzTreeNode* node = _buckets[bucketOf(hash)];
    for (; node != nullptr && steps < kMostChainSteps; node = node->_hashNext, ++steps) {
      if (node->_hash != hash) continue;
      // A find moves the node to the LRU tail: its neighbours are fetched
      // while the element is compared.
      __builtin_prefetch(node->_prev, 1);
      __builtin_prefetch(node->_next, 1);
      if (key.compare(*node->element(), _compareMode) == 0) return node;
    }
    if (node == nullptr) return nullptr;
  }
  AVLNode* at = _root;
  while (at != nullptr) {
    const int order = key.compare(*at->node->element(), _compareMode);
    if (order == 0) return at->node;
    at = order > 0 ? at->right : at->left;
  }
  return nullptr;
}

CvqzTreeElement* CvqzAVLTree::find(const CvqzTreeElement* key) {
  if (key == nullptr) return nullptr;
  CvqzTreeNode* node = findNode(*key);
  if (node == nullptr) return nullptr;
  touch(node);
  return node->element();
}

bool CvqzAVLTree::isEmpty() { return _root == nullptr; }

CvqzTreeElement* CvqzAVLTree::root() { return _root != nullptr ? _root->node->element() : nullptr; }

CvqzTreeElement* CvqzAVLTree::leftOf(const CvqzTreeElement* key) {
  if (key == nullptr) return nullptr;
  for (AVLNode* at = _root; at != nullptr;) {
    if (at->node->equals(*key, _compareMode))
      return at->left != nullptr ? at->left->node->element() : nullptr;
    at = key->greater(*at->node->element(), _compareMode) ? at->right : at->left;
  }
  return nullptr;
}

CvqzTreeElement* CvqzAVLTree::rightOf(const CvqzTreeElement* key) {
  if (key == nullptr) return nullptr;
  for (AVLNode* at = _root; at != nullptr;) {
    if (at->node->equals(*key, _compareMode))
      return at->right != nullptr ? at->right->node->element() : nullptr;
    at = key->greater(*at->node->element(), _compareMode) ? at->right : at->left;
  }
  return nullptr;
}

// --- insert ---------------------------------------------------------------

void CvqzAVLTree::rebalance(AVLNode*& at) {
  updateHeight(at);
  int32_t balance = heightOf(at->left) - heightOf(at->right);
  if (balance > 1) {
    if (heightOf(at->left->left) < heightOf(at->left->right)) rotateLeft(at->left);
    rotateRight(at);
  } else if (balance < -1) {
    if (heightOf(at->right->right) < heightOf(at->right->left)) rotateRight(at->right);
    rotateLeft(at);
  }
}

bool CvqzAVLTree::insertAt(AVLNode*& at, CvqzTreeNode* node) {
  if (at == nullptr) {
    at = makeNode<AVLNode>(_spareAVLNodes);
    at->node = node;
    return true;
  }
  bool stored;
  const int order = node->element()->compare(*at->node->element(), _compareMode);
  if (order == 0) {
    if (!_duplicatesAllowed) return false;
    stored = insertAt(at->left, node);
  } else if (order > 0) {
    stored = insertAt(at->right, node);
  } else {
    stored = insertAt(at->left, node);
  }
  if (stored) rebalance(at);
  return stored;
}

bool CvqzAVLTree::insert(CvqzTreeElement* element) {
  if (element == nullptr) return false;
  auto* node = makeNode<CvqzTreeNode>(_spareTreeNodes, element);
  element->onInsert();
  if (!insertAt(_root, node)) {
    element->onRemove();
    // Destroy the node but not the element, which stays the caller's.
    bool owned = element->getOwned();
    element->setOwned(false);
    delete node;
    element->setOwned(owned);
    return false;
  }
  hashLink(node);
  ++_count;
  lruAppend(node);
  if (_capacity > 0 && _count >= _capacity) evict(_evictionBatch, node);
  return true;
}

// --- remove ---------------------------------------------------------------

CvqzAVLTree::AVLNode* CvqzAVLTree::detachRightmost(AVLNode*& at) {
  if (at->right != nullptr) {
    AVLNode* found = detachRightmost(at->right);
    rebalance(at);
    return found;
  }
  AVLNode* found = at;
  at = at->left;
  return found;
}

// Follows the search path of the target's key; the first equal node on
// that path is the target (search stops there), so duplicates do not
// mislead it.
bool CvqzAVLTree::deleteAt(AVLNode*& at, CvqzTreeNode* target) {
  if (at == nullptr) return false;
  if (at->node != target) {
    const CvqzTreeElement& key = *target->element();
    bool removed = key.greater(*at->node->element(), _compareMode) ? deleteAt(at->right, target)
                                                                    : deleteAt(at->left, target);
    if (removed) rebalance(at);
    return removed;
  }
  AVLNode* gone = at;
  if (at->left != nullptr && at->right != nullptr) {
    // Take over the tree node of the in-order predecessor and drop its place.
    AVLNode* predecessor = detachRightmost(at->left);
    at->node = predecessor->node;
    gone = predecessor;
    rebalance(at);
  } else {
    at = at->left != nullptr ? at->left : at->right;
  }
  dropNode(_spareAVLNodes, gone);
  return true;
}

void CvqzAVLTree::destroyNode(CvqzTreeNode* node) {
  hashUnlink(node);
  lruUnlink(node);
  node->element()->onRemove();
  --_count;
  deleteAt(_root, node);
  dropNode(_spareTreeNodes, node);
}

bool CvqzAVLTree::removeNode(CvqzTreeNode* node) {
  if (node->getUseCount() != 0) {
    node->mark();
    return false;
  }
  destroyNode(node);
  return true;
}

bool CvqzAVLTree::remove(CvqzTreeElement* key) {
  if (key == nullptr) return false;
  CvqzTreeNode* node = findNode(*key);
  if (node == nullptr) return false;
  touch(node);
  return removeNode(node);
}

bool CvqzAVLTree::remove(CvqzTreeElement* key, bool) { return CvqzAVLTree::remove(key); }

CvqzTreeElement* CvqzAVLTree::extract(const CvqzTreeElement* key) {
  if (key == nullptr) return nullptr;
  CvqzTreeNode* node = findNode(*key);
  if (node == nullptr || node->getUseCount() != 0) return nullptr;
  CvqzTreeElement* element = node->element();
  hashUnlink(node);
  lruUnlink(node);
  element->onRemove();
  --_count;
  deleteAt(_root, node);
  node->_element = nullptr;  // not deleted with the node
  dropNode(_spareTreeNodes, node);
  return element;
}

// --- eviction -------------------------------------------------------------

// An ordinary pass removes the LRU head up to n times; a pinned head is
// marked and stays the head, so such a pass ends with few successes. Then a
// forced pass walks on along the list past pinned nodes (marking them; each
// goes at its last release) and removes unpinned ones. Pinned elements are
// never deleted here, and the forced pass is bounded by its step count.
void CvqzAVLTree::evict(int32_t n, CvqzTreeNode* keep) {
  int32_t successes = 0;
  for (int32_t i = 0; i < n; ++i) {
    CvqzTreeNode* head = _lruHead;
    if (head == nullptr || head == keep) break;
    if (removeNode(head)) ++successes;
  }
  if (successes > n / 2) return;

  int32_t steps = (n == 1 ? 2 : n) / 2;
  CvqzTreeNode* at = _lruHead;
  for (int32_t i = 0; i < steps && at != nullptr && at != keep; ++i) {
    CvqzTreeNode* next = at->_next;
    removeNode(at);
    at = next;
  }
}
