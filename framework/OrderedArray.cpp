/*
 * A sorted array of key/value pairs in heap storage that grows growStep entries at a time. The
 * binary search in match returns either the entry's index or the insertion point, and AddEntry and
 * RemoveEntry shift the tail with memmove to keep the order. Every count change goes through
 * IncrementCount or DecrementCount, which also bump the mark.
 */
#include "OrderedArray.h"

#include <climits>
#include <cstring>

#include "ogx_heap.h"

int QYOGX_strcmp(const void* a, const void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

OrderedArray::OrderedArray(OrderedArrayCompareFn fn, int step)
    : growStep(step > 0 ? step : 1), compare(fn) {}

OrderedArray::~OrderedArray() { ClearArray(); }

int OrderedArray::match(const void* key, int* position) const {
  int lo = 0;
  int hi = count - 1;
  while (hi >= lo) {
    // Taking half the distance keeps lo + hi from overflowing int.
    int mid = lo + (hi - lo) / 2;
    int r = compare(key, entries[mid].key);
    if (r == 0) return mid;
    if (r < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // `lo` ends at the first entry greater than the key: with keys "b" and "d", the key "c" gives 1.
  if (position != nullptr) *position = lo;
  return -1;
}

int OrderedArray::Grow() {
  // This refuses growth that would overflow the int capacity.
  if (capacity > INT_MAX - growStep) return ORDEREDARRAY_NO_MEMORY;
  int newCapacity = capacity + growStep;
  Entry* grown = static_cast<Entry*>(ogx::heapAlloc(sizeof(Entry) * static_cast<size_t>(newCapacity)));
  if (grown == nullptr) return ORDEREDARRAY_NO_MEMORY;
  if (count > 0) memcpy(grown, entries, sizeof(Entry) * static_cast<size_t>(count));
  // The old storage is freed only after the entries have been copied into the new one.
  ogx::heapFree(entries);
  entries = grown;
  capacity = newCapacity;
  return ORDEREDARRAY_OK;
}

void OrderedArray::ClearArray() {
  ogx::heapFree(entries);
  entries = nullptr;
}

int OrderedArray::AddEntry(void* key, void* value) {
  int position = 0;
  if (match(key, &position) >= 0) return ORDEREDARRAY_DUPLICATE;
  if (count == capacity && Grow() != ORDEREDARRAY_OK) return ORDEREDARRAY_NO_MEMORY;
  // Moves the tail right by one slot. With count 3 and position 1, entries 1 and 2 move.
  memmove(&entries[position + 1], &entries[position],
          sizeof(Entry) * static_cast<size_t>(count - position));
  entries[position] = Entry{key, value};
  IncrementCount();
  return ORDEREDARRAY_OK;
}

int OrderedArray::RemoveEntry(const void* key) {
  int at = match(key);
  if (at < 0) return ORDEREDARRAY_NOT_FOUND;
  // Closes the gap. With count 3 and the key at 0, entries 1 and 2 move left.
  memmove(&entries[at], &entries[at + 1], sizeof(Entry) * static_cast<size_t>(count - at - 1));
  DecrementCount();
  return ORDEREDARRAY_OK;
}

void* OrderedArray::FindEntry(const void* key) const {
  int at = match(key);
  return at >= 0 ? entries[at].value : nullptr;
}
