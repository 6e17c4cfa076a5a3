// Growable response buffer of the web service.
#pragma once

#include <cstdint>

class TextBuffer {
 public:
  // `size` bytes holding the empty text (0 means 10240); room for size - 1
  // characters and a terminator. Without memory the buffer has no data and no room.
  explicit TextBuffer(int size = 0);
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Characters in use; recomputed first when text was written directly.
  int32_t getLength();
  char* getData() { return _data; }
  uint32_t getCapacity() const { return _capacity; }
  void clear();
  // Marks that text was written directly into the array behind the length.
  void setDirty() { _dirty = 1; }
  // Adds the length of the terminated text at the current length.
  void update();
  // Appends `count` bytes, growing first when needed: 0, or 1 when growing
  // failed (nothing copied).
  int append(const char* source, int count);
  // Reallocates to (count + capacity) * 2 bytes: 0, or 1 without memory
  // (the buffer is unchanged).
  int grow(int count);

 private:
  char* _data = nullptr;
  int32_t _length = 0;
  uint32_t _capacity = 0;
  uint8_t _dirty = 0;
};

// Test seam: the allocator of buffer arrays (malloc by default); null
// restores the default.
typedef void* (*TextBufferAllocFn)(unsigned long size);
void SetTextBufferAllocator(TextBufferAllocFn fn);
