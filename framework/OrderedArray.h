// A sorted array of {key, value} pointer pairs with binary search and a
// modification mark. Keys and values stay owned by the caller.
//
// The base operations take no lock: a derived class (or the caller)
// brackets readers (FindEntry, operator[], Count) with ReaderLock/
// ReaderUnlock and writers (AddEntry, RemoveEntry) with WriterLock/
// WriterUnlock.
#pragma once

#include <cstdint>

#include "QYOGX_RWLock.h"

// strcmp-like order of two keys.
typedef int (*OrderedArrayCompareFn)(const void* a, const void* b);

// Status codes of the array operations.
enum : int {
  ORDEREDARRAY_OK = 0,
  ORDEREDARRAY_NO_MEMORY = 1,  // growth failed; the array unchanged
  ORDEREDARRAY_NOT_FOUND = 2,
  ORDEREDARRAY_DUPLICATE = 3,
};

// strcmp of two texts; the usual compare function.
int QYOGX_strcmp(const void* a, const void* b);

class OrderedArray {
 public:
  // An empty array without storage that grows `growStep` entries at a time
  // (at least 1).
  OrderedArray(OrderedArrayCompareFn compare, int growStep);
  virtual ~OrderedArray();
  OrderedArray(const OrderedArray&) = delete;
  OrderedArray& operator=(const OrderedArray&) = delete;

  // Inserts at the sorted position: 0, 3 when an equal key exists, 1 when
  // the storage cannot grow.
  int AddEntry(void* key, void* value);
  // Removes the entry with an equal key, closing the gap: 0, or 2.
  int RemoveEntry(const void* key);
  // The value of the entry with an equal key, or null.
  void* FindEntry(const void* key) const;
  void* operator[](const void* key) const { return FindEntry(key); }
  // The value at `index`. REQUIRES: 0 <= index < Count() (not checked).
  void* operator[](int index) const { return entries[index].value; }
  int Count() const { return count; }
  // Stamp that changes at every insertion and removal.
  uint32_t Mark() const { return mark; }

 protected:
  // Index of the entry with an equal key, or -1 with the insertion position
  // stored in *position when asked.
  int match(const void* key, int* position = nullptr) const;
  // Adds growStep entries to the capacity: 0, or 1 when the storage cannot
  // be allocated (the array and its capacity unchanged).
  int Grow();
  // Frees the storage (count is not changed).
  void ClearArray();
  uint32_t NewMark() { return ++mark; }
  void IncrementCount() {
    ++mark;
    ++count;
  }
  void DecrementCount() {
    ++mark;
    --count;
  }
  int Capacity() const { return capacity; }

  void ReaderLock() { rwLock.GetReaderLock(); }
  void ReaderUnlock() { rwLock.ReleaseReaderLock(); }
  void WriterLock() { rwLock.GetWriterLock(); }
  void WriterUnlock() { rwLock.ReleaseWriterLock(); }

 private:
  struct Entry {
    void* key;
    void* value;
  };

  Entry* entries = nullptr;
  int growStep;
  int capacity = 0;
  int count = 0;
  uint32_t mark = 0;
  QYOGX_RWLock rwLock;
  OrderedArrayCompareFn compare;
};
