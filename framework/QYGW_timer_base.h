// The timer service object behind the QYGW_*_timer entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "LinkedList.h"
#include "QYGW_pthread_periodically.h"
#include "QYGW_timer.h"
#include "QYOGX_Lock.h"

// One registered timer; from the pool QYGW_timer_elmt_pool.
struct QYGW_timer_elmt {
  double absint;  // when the handler is next due, seconds since 1970
  QYGW_timer_spec* spec;
};
static_assert(sizeof(QYGW_timer_elmt) == 16, "timer elements are 16 bytes");

class QYGW_timer_base {
 public:
  // Starts disabled, with the periodic thread running.
  QYGW_timer_base();
  // Stops the thread, then removes every element.
  virtual ~QYGW_timer_base();
  QYGW_timer_base(const QYGW_timer_base&) = delete;
  QYGW_timer_base& operator=(const QYGW_timer_base&) = delete;

  int Add(QYGW_timer_spec* spec, QYGW_timer_delay first);
  int Remove(QYGW_timer_spec* spec);
  int Update(QYGW_timer_spec* spec, QYGW_timer_delay next);
  int Enable();
  int Inhibit();
  void Print();
  void StopThread();

 private:
  // The periodic thread's callback: runs the due handlers.
  static void Handler(void* service);
  void runDue();
  // The element of `spec`, not marked removed, through `it`; null if none.
  // REQUIRES: _lock held.
  QYGW_timer_elmt* find(LinkedListIter* it, QYGW_timer_spec* spec);

  std::atomic<int32_t> _disableCount{1};
  LinkedList _ring;  // QYGW_timer_elmt*
  QYGW_pthread_periodically _thread;
  QYOGX_Lock _lock;
};

// Creates the service once: 0 when it exists, else 1.
int QYGW_timer_init_self();
