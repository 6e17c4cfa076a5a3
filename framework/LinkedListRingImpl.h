// Members of the shared ring that need the policy's lock class complete.
// Included only by the source file that instantiates a variant.
#pragma once

#include "LinkedListRing.h"

namespace ogx {

template <class P>
BasicLinkedList<P>::~BasicLinkedList() {
  if (iteratorCount != 0) {
    P::warnDeleted(this, iteratorCount);
    iteratorCount = 0;
  }
  Clear();
  if (ownsLock) delete lock;
}

template <class P>
void BasicLinkedList<P>::Lock() {
  if (lock != nullptr) lock->Lock();
}

template <class P>
void BasicLinkedList<P>::Unlock() {
  if (lock != nullptr) lock->Unlock();
}

}  // namespace ogx
