// Doubly linked list of pointers with a built-in cursor. No lock: the owner
// serialises access. The list never deletes its items; the caller owns them.
#pragma once

#include <cstdint>
#include <new>

#include "CvqzThreadLibrary.h"

enum : int {
  VQZ_E_LIST_EMPTY = -3001,   // First on an empty list
  VQZ_E_LIST_NO_CURSOR = -3002,
};

template <typename T>
class TvqzSimpleList {
 public:
  TvqzSimpleList() : _count(0), _head(nullptr), _tail(nullptr), _cursor(nullptr) {}
  ~TvqzSimpleList() {
    while (_head != nullptr) {
      Node* next = _head->next;
      delete _head;
      _head = next;
    }
  }
  TvqzSimpleList(const TvqzSimpleList&) = delete;
  TvqzSimpleList& operator=(const TvqzSimpleList&) = delete;

  // Adds `item` at the tail, which becomes the cursor. 0, or -1 when no node
  // could be allocated.
  int Append(T item) {
    Node* node = new (std::nothrow) Node{nullptr, _tail, item};
    if (node == nullptr) {
      CvqzThreadLibrary::SetError(VQZ_E_NO_MEMORY, "TvqzSimpleList<T>::Append()");
      return VQZ_E_NO_MEMORY;
    }
    if (_tail != nullptr)
      _tail->next = node;
    else
      _head = node;
    _tail = node;
    _cursor = node;
    ++_count;
    return 0;
  }

  // Moves the cursor to the head and returns its item; T() when empty.
  T First() {
    _cursor = _head;
    if (_cursor == nullptr) {
      CvqzThreadLibrary::SetError(VQZ_E_LIST_EMPTY, "TvqzSimpleList<T>::First()");
      return T();
    }
    return _cursor->item;
  }

  // Moves the cursor on and returns its item; T() at the end (the cursor
  // stays on the tail).
  T Next() {
    if (_cursor == nullptr || _cursor->next == nullptr) {
      CvqzThreadLibrary::AddErrorLocation("TvqzSimpleList<T>::Next()");
      return T();
    }
    _cursor = _cursor->next;
    return _cursor->item;
  }

  // Unlinks the cursor's node (not its item). The cursor moves to the
  // successor, or to the predecessor when the tail was removed. -3002 without
  // a cursor.
  int Remove() {
    Node* node = _cursor;
    if (node == nullptr) {
      CvqzThreadLibrary::SetError(VQZ_E_LIST_NO_CURSOR, "TvqzSimpleList<T>::Remove()");
      return VQZ_E_LIST_NO_CURSOR;
    }
    if (node->prev != nullptr)
      node->prev->next = node->next;
    else
      _head = node->next;
    if (node->next != nullptr)
      node->next->prev = node->prev;
    else
      _tail = node->prev;
    _cursor = node->next != nullptr ? node->next : node->prev;
    delete node;
    --_count;
    return 0;
  }

  int32_t Count() const { return _count; }

 private:
  struct Node {
    Node* next;
    Node* prev;
    T item;
  };

  int32_t _count;
  Node* _head;
  Node* _tail;
  Node* _cursor;
};
