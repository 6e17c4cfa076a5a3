// Helpers of the registration tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RPCBind.h"
#include "RegBind.h"
#include "qtr1.h"
#include "yrp.h"

// A socket address from its text.
struct TestAddress {
  socket__addr_t addr{};
  uint32_t length = 0;
  explicit TestAddress(const char* text) {
    length = sizeof addr;
    status__t st = 0;
    socket__from_name(0, text, uint32_t(strlen(text)), 0, &addr, &length, &st);
    EXPECT_EQ(0u, st) << text;
  }
};

// An RPCBind of `node` at `address`.
inline RPCBind* newRpc(const char* node, const char* address, int32_t version = 1,
                       int32_t level = 2, const char* affinity = "aff",
                       const char* patch = nullptr) {
  TestAddress a(address);
  return new RPCBind(node, version, level, affinity, &a.addr, a.length, patch);
}

// The trace lines written while the sink is installed, all levels on.
class TraceCapture {
 public:
  TraceCapture() {
    QTR1_InstallMemorySink();
    QTR1_SetMasks("0xff");
    QTR1_TakeLines();
  }
  ~TraceCapture() {
    QTR1_SetMasks("0x80");
    QTR1_RemoveMemorySink();
  }
  std::vector<std::string> lines() { return QTR1_TakeLines(); }
  bool saw(const std::string& text) {
    auto got = lines();
    _all.insert(_all.end(), got.begin(), got.end());
    return std::find(_all.begin(), _all.end(), text) != _all.end();
  }
  // How often `text` was written, or appears in a line when `part`.
  int count(const std::string& text, bool part = false) {
    saw("");
    int n = 0;
    for (const auto& l : _all) n += part ? l.find(text) != std::string::npos : l == text;
    return n;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : _all) s += l + "\n";
    return s;
  }

 private:
  std::vector<std::string> _all;
};
