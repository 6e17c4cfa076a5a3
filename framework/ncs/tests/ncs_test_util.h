// Helpers of the stub tests.
#pragma once

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "OGX_NcsWire.h"

#include "qxe1.h"

// The status `fn` raises to its frame, or 0.
inline uint32_t raisedBy(const std::function<void()>& fn) {
  try {
    QXE1_Frame frame;
    fn();
  } catch (const QXE1_Exception& e) {
    return e.status();
  }
  return 0;
}

// Raw little- or big-endian body writer of the test's own.
struct Bytes {
  std::vector<uint8_t> v;
  bool big = false;
  Bytes& u16(uint16_t x) {
    return big ? raw({uint8_t(x >> 8), uint8_t(x)}) : raw({uint8_t(x), uint8_t(x >> 8)});
  }
  Bytes& u32(uint32_t x) {
    if (big) return u16(uint16_t(x >> 16)).u16(uint16_t(x));
    return u16(uint16_t(x)).u16(uint16_t(x >> 16));
  }
  Bytes& raw(std::initializer_list<uint8_t> b) {
    v.insert(v.end(), b);
    return *this;
  }
  bool ebcdic = false;
  Bytes& text(const std::string& s) {
    for (char c : s)
      v.push_back(ebcdic ? OGX_NcsRepresentation().asciiToEbcdic[uint8_t(c)] : uint8_t(c));
    return *this;
  }
  // A string: length, the characters, NUL.
  Bytes& str(const std::string& s) {
    return u16(uint16_t(s.size())).text(s).raw({0});
  }
  Bytes& align(size_t n) {
    while (v.size() % n) v.push_back(0);
    return *this;
  }
};

// Reads a recorded little-endian body the way the agent would.
struct Decode {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  uint16_t u16() {
    uint16_t x = uint16_t(b.at(at) | b.at(at + 1) << 8);
    at += 2;
    return x;
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | uint32_t(u16()) << 16;
  }
  std::string raw(size_t n) {
    std::string s(b.begin() + at, b.begin() + at + n);
    at += n;
    return s;
  }
  std::string str() {
    uint16_t n = u16();
    std::string s = raw(n);
    EXPECT_EQ(0, b.at(at++));
    return s;
  }
  // Padding is on the wire as zero bytes.
  void align(size_t n) {
    for (; at % n != 0; ++at) EXPECT_EQ(0, b.at(at)) << "padding byte at " << at;
  }
};

