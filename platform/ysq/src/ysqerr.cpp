/*
 * Counts nested registrations per thread; removal below zero fails with -1.
 */
#include "ysqerr.h"

namespace {
thread_local int t_depth = 0;
}  // namespace

int ysqercm() {
  ++t_depth;
  return 0;
}

int ysqerdm() {
  if (t_depth == 0) return -1;
  --t_depth;
  return 0;
}

int ysqerDepth() { return t_depth; }
