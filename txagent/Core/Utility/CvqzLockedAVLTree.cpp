/*
 * Wraps each CvqzAVLTree operation in a CvqzLockHolder on the tree's own recursive CvqzMutex, so a
 * caller already holding it through lock() can still call them. findAndPin and release count pins
 * on the tree node under the same lock. release removes a node that is marked for removal once its
 * last pin is dropped.
 */
#include "CvqzLockedAVLTree.h"

bool CvqzLockedAVLTree::insert(CvqzTreeElement* element) {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::insert(element);
}

bool CvqzLockedAVLTree::remove(CvqzTreeElement* key, bool takeLock) {
  // Skips the lock for a caller that already holds it through lock().
  if (!takeLock) return CvqzAVLTree::remove(key);
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::remove(key);
}

CvqzTreeElement* CvqzLockedAVLTree::find(const CvqzTreeElement* key) {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::find(key);
}

bool CvqzLockedAVLTree::isEmpty() {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::isEmpty();
}

CvqzTreeElement* CvqzLockedAVLTree::root() {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::root();
}

CvqzTreeElement* CvqzLockedAVLTree::leftOf(const CvqzTreeElement* key) {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::leftOf(key);
}

CvqzTreeElement* CvqzLockedAVLTree::rightOf(const CvqzTreeElement* key) {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::rightOf(key);
}

bool CvqzLockedAVLTree::reset(int32_t compareMode, bool duplicatesAllowed, int32_t capacity,
                              int32_t evictionBatch) {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::reset(compareMode, duplicatesAllowed, capacity, evictionBatch);
}

int32_t CvqzLockedAVLTree::count() {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::count();
}

CvqzTreeElement* CvqzLockedAVLTree::extract(const CvqzTreeElement* key) {
  CvqzLockHolder hold(_mutex);
  return CvqzAVLTree::extract(key);
}

CvqzTreeElement* CvqzLockedAVLTree::findAndPin(const CvqzTreeElement* key) {
  if (key == nullptr) return nullptr;
  CvqzLockHolder hold(_mutex);
  CvqzTreeNode* node = findNode(*key);
  if (node == nullptr) return nullptr;
  touch(node);
  node->useCountUp();
  return node->element();
}

CvqzTreeElement* CvqzLockedAVLTree::release(const CvqzTreeElement* key) {
  if (key == nullptr) return nullptr;
  CvqzLockHolder hold(_mutex);
  CvqzTreeNode* node = findNode(*key);
  if (node == nullptr) return nullptr;
  touch(node);
  node->useCountDown();
  // A marked node stays while it is pinned. For example, with two pins and a mark, the first
  // release returns the element, and the second destroys the node and returns null.
  if (node->isMarked() && node->getUseCount() <= 0) {
    destroyNode(node);
    return nullptr;
  }
  return node->element();
}
