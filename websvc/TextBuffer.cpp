#include "TextBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

TextBufferAllocFn g_alloc = nullptr;

// Holds the empty text. Nothing reads behind the terminator (direct
// writers terminate what they write), so the rest is left unfilled: zeroing
// the 10 KB of every request's buffer cost more than a read of the hub.
char* allocText(unsigned long size) {
  char* p = static_cast<char*>(g_alloc != nullptr ? g_alloc(size) : malloc(size));
  if (p != nullptr) p[0] = '\0';
  return p;
}

}  // namespace

void SetTextBufferAllocator(TextBufferAllocFn fn) { g_alloc = fn; }

TextBuffer::TextBuffer(int size) {
  if (size <= 0) size = 10240;
  _data = allocText(static_cast<unsigned long>(size));
  if (_data != nullptr) _capacity = static_cast<uint32_t>(size - 1);
}

TextBuffer::~TextBuffer() { free(_data); }

int32_t TextBuffer::getLength() {
  if (_dirty) update();
  return _length;
}

void TextBuffer::clear() {
  _length = 0;
  _dirty = 0;
  if (_data != nullptr) _data[0] = '\0';
}

void TextBuffer::update() {
  _dirty = 0;
  if (_data != nullptr) _length += static_cast<int32_t>(strlen(_data + _length));
}

int TextBuffer::append(const char* source, int count) {
  if (count <= 0) return 0;
  if (static_cast<uint32_t>(getLength()) + static_cast<uint32_t>(count) > _capacity &&
      grow(count) != 0)
    return 1;
  memcpy(_data + _length, source, count);
  _length += count;
  // A cleared buffer still holds older text: the data stays one text.
  _data[_length] = '\0';
  return 0;
}

int TextBuffer::grow(int count) {
  unsigned long size = (static_cast<unsigned long>(count) + _capacity) * 2;
  char* grown = allocText(size);
  if (grown == nullptr) return 1;
  if (_data != nullptr) {
    getLength();  // text written directly moves too
    memcpy(grown, _data, _length);
    grown[_length] = '\0';
  }
  free(_data);
  _data = grown;
  _capacity = static_cast<uint32_t>(size - 1);
  return 0;
}
