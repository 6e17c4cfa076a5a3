// Helpers of the stub tests.
#pragma once

#include <cstdint>
#include <functional>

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
