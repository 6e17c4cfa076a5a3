// The configuration library's growable array and its bounds exception. This
// is header code: every program that uses the library compiles it in.
//
// Growth is exact: reserveCapacity never allocates more than asked, so
// appending one element at a time past the capacity reallocates at every
// append. Callers that know the final size reserve it first.
#pragma once

#include <cstdio>
#include <new>

namespace YCQ {

// Thrown by Array's element access for an index at or above the count.
class IndexOutOfBoundsException {
 public:
  // Message "line: <line>, file: <path>", cut to 511 characters.
  IndexOutOfBoundsException(int line, const char* file) {
    snprintf(message, sizeof message, "line: %d, file: %s", line, file ? file : "");
  }
  ~IndexOutOfBoundsException() {}
  const char* getMessage() const { return message; }

 private:
  char message[512];
};

// Elements are constructed and destroyed as an array of T, so T needs a
// default constructor and assignment. Not thread-safe: REQUIRES external
// synchronization when shared.
template <class T>
class Array {
 public:
  // Count 0, capacity 8; without memory, no storage and capacity 0.
  Array() : data(new (std::nothrow) T[8]), count(0), capacity(data ? 8 : 0) {}
  Array(const Array& other) : data(nullptr), count(0), capacity(0) { init(other); }
  ~Array() {
    delete[] data;
    data = nullptr;
  }
  Array& operator=(const Array& other) {
    if (data != other.data) {
      delete[] data;
      data = nullptr;
      init(other);
    }
    return *this;
  }

  // Storage for exactly n elements when the capacity is below n; the first
  // count elements are kept.
  void reserveCapacity(unsigned n) {
    if (capacity >= n) return;
    T* grown = new T[n];
    for (unsigned i = 0; i < count; i++) grown[i] = data[i];
    delete[] data;
    data = grown;
    capacity = n;
  }
  void append(const T* values, unsigned length) {
    reserveCapacity(count + length);
    for (unsigned i = 0; i < length; i++) data[count + i] = values[i];
    count += length;
  }
  void append(const T& value) {
    T copy(value);  // value may live in the storage that grows
    reserveCapacity(count + 1);
    data[count] = copy;
    count++;
  }

  const T* getData() const { return data; }
  unsigned getSize() const { return count; }
  unsigned getCapacity() const { return capacity; }

  // The element at index, below getSize(); any other index prints
  // "IndexOutOfBoundsException <path>:<line>" to standard output and throws.
  T& operator[](unsigned index) {
    if (index >= count) outOfBounds(__LINE__);
    return data[index];
  }
  const T& operator[](unsigned index) const {
    if (index >= count) outOfBounds(__LINE__);
    return data[index];
  }

 private:
  void init(const Array& other) {
    data = new T[other.capacity];
    capacity = other.capacity;
    count = other.count;
    for (unsigned i = 0; i < count; i++) data[i] = other.data[i];
  }
  [[noreturn]] static void outOfBounds(int line) {
    printf("IndexOutOfBoundsException %s:%d\n", __FILE_NAME__, line);
    fflush(stdout);
    throw IndexOutOfBoundsException(line, __FILE_NAME__);
  }

  T* data;
  unsigned count;
  unsigned capacity;
};

}  // namespace YCQ
