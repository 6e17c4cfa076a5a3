/*
 * Implements the process-wide timer service: a singleton, created on first use, that holds a list
 * of elements (a due time and a spec pointer) under one lock, plus a periodic thread whose
 * callback runs every due handler. The public entries reach it through service() and return 1 when
 * it cannot be created. Add, Update and Enable signal the thread so that a new or earlier due time
 * is seen at once. After each pass the callback stores the earliest due second as the thread's
 * deadline. Handlers run with the lock released, so they may call the entries themselves.
 */
#include "QYGW_timer_base.h"

#include <cmath>
#include <new>

#include "MemPool.h"
#include "OGX_Framework.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbutmr", "01.00");

namespace {

// With no timer due the thread still wakes every 100 minutes.
const double kLongestSleep = 6000.0;

// Set once by createService. QYGW_timer_init_self reads it first, so calls after creation skip the
// once-gate.
std::atomic<QYGW_timer_base*> g_service{nullptr};
QKV1_Once g_serviceOnce;

void freeElement(void* element) { QYGW_timer_elmt_pool->unalloc(element); }

// Example: {2, 500000} gives 2.5 s; a negative microseconds part lowers the total, as in {1,
// -250000}, which gives 0.75 s.
double seconds(QYGW_timer_delay delay) {
  return delay.seconds + delay.microseconds * 0.000001;
}

void traceElement(QTR1_Entry* entry, const QYGW_timer_elmt* e) {
  QTR1_Printf(entry,
              "QYGW_timer_elmt @%p:\n{ absint=%u, spec @%p, interval={%d, %d}, arg=<%lu> }\n",
              static_cast<const void*>(e), static_cast<unsigned>(e->absint),
              static_cast<void*>(e->spec), e->spec->interval.seconds, e->spec->interval.microseconds,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->spec->arg)));
}

void createService(void*) {
  QTR1_FUNCTION("QYGW_timer_init_self");
  QYGW_timer_base* service = new (std::nothrow) QYGW_timer_base();
  // If allocation fails, g_service stays null, and QYGW_timer_init_self then returns 1.
  if (service == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, "ygwbutmr", __LINE__);
  g_service.store(service);
  QTR1_RETURN_VOID();
}

// The service, or null after the two error traces.
QYGW_timer_base* service() {
  QTR1_FUNCTION("QYGW_timer_service");
  int status = QYGW_timer_init_self();
  if (status == 0) return g_service.load();
  QTR1_TRACE_IF(QTR1_ERROR, "QYGW_timer_init_self returned error code %d\n", status);
  QTR1_TRACE_IF(QTR1_ERROR, "Error: QYGW_timer_base object not valid!\n");
  return nullptr;
}

}  // namespace

int QYGW_timer_init_self() {
  // Otherwise the once-gate runs createService, and the result is read back from g_service.
  if (g_service.load() != nullptr) return 0;
  QKV1_InitializeOnce(&g_serviceOnce, createService, nullptr);
  return g_service.load() != nullptr ? 0 : 1;
}

// Interval 1 only keeps start from returning 2. While the service is disabled runDue returns
// without setting a deadline, so the thread sleeps until Enable signals it.
QYGW_timer_base::QYGW_timer_base() : _ring(freeElement), _thread(1) {
  QTR1_FUNCTION("QYGW_timer_base::QYGW_timer_base");
  OGX_InitializeFramework();
  _thread.start(Handler, this, 1);
  QTR1_TRACE_IF(QTR1_DETAIL, "Allocating QYGW_timer_base object @%p", static_cast<void*>(this));
  QTR1_RETURN_VOID();
}

QYGW_timer_base::~QYGW_timer_base() {
  QTR1_FUNCTION("QYGW_timer_base::~QYGW_timer_base");
  // The thread is stopped before the list is cleared, so no handler runs on elements that are
  // being freed.
  _thread.stop();
  {
    QYOGX_LockMutex hold(&_lock);
    _ring.Clear();
    QTR1_TRACE_IF(QTR1_DETAIL, "Destroying QYGW_timer_base object @%p", static_cast<void*>(this));
  }
  QTR1_RETURN_VOID();
}

QYGW_timer_elmt* QYGW_timer_base::find(LinkedListIter* it, QYGW_timer_spec* spec) {
  while (void* p = it->Next()) {
    QYGW_timer_elmt* e = static_cast<QYGW_timer_elmt*>(p);
    if (e->spec == spec) return e;
  }
  return nullptr;
}

int QYGW_timer_base::Add(QYGW_timer_spec* spec, QYGW_timer_delay first) {
  QTR1_FUNCTION("QYGW_timer_base::Add");
  int status = 0;
  {
    QYOGX_LockMutex hold(&_lock);
    QTR1_TRACE_IF(QTR1_DETAIL, "Using QYGW_timer_base object @%p", static_cast<void*>(this));
    {
      LinkedListIter it(&_ring);
      // A spec address that is already registered is refused; the guard releases the lock on
      // return.
      if (find(&it, spec) != nullptr) QTR1_RETURN(static_cast<int>(QYGW_TIMER_ALREADY_REGISTERED));
    }
    void* memory = QYGW_timer_elmt_pool != nullptr ? QYGW_timer_elmt_pool->alloc() : nullptr;
    if (memory == nullptr) QTR1_RETURN(static_cast<int>(QYOGX_NO_MEMORY));
    // The element is built before validation so that it can be traced. Example: clock 1000 and
    // first {-2000, 0} give absint -1000, a negative due time.
    QYGW_timer_elmt* e = new (memory) QYGW_timer_elmt{QKV1_GetTime() + seconds(first), spec};
    if (e->absint < 0)
      status = static_cast<int>(QYGW_TIMER_NEGATIVE_DUE_TIME);
    else if (spec->handler == nullptr)
      status = static_cast<int>(QYGW_TIMER_NO_HANDLER);
    else if (seconds(spec->interval) < 0)
      status = static_cast<int>(QYGW_TIMER_NEGATIVE_INTERVAL);
    if (qtr1_mask & QTR1_DETAIL) traceElement(&qtr1_entry, e);
    if (status == 0) status = _ring.AddEntry(e);
    // On any failure, whether validation or list insertion, the element goes back to the pool.
    if (status != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Element validation failed. Deleting element!\n");
      QYGW_timer_elmt_pool->unalloc(e);
    }
  }
  // The thread is woken after the lock is released, even when the add failed; an extra pass only
  // recomputes the deadline.
  _thread.signal();
  QTR1_RETURN(status);
}

int QYGW_timer_base::Remove(QYGW_timer_spec* spec) {
  QTR1_FUNCTION("QYGW_timer_base::Remove");
  QYOGX_LockMutex hold(&_lock);
  LinkedListIter it(&_ring);
  QYGW_timer_elmt* e = find(&it, spec);
  if (e == nullptr) QTR1_RETURN(static_cast<int>(QYGW_TIMER_NOT_REGISTERED));
  if (qtr1_mask & QTR1_DETAIL) traceElement(&qtr1_entry, e);
  // runDue's iterator sees the removal through Removed() and then skips rescheduling this element.
  it.Remove();  // back to the pool when the last iterator ends
  QTR1_RETURN(0);
}

int QYGW_timer_base::Update(QYGW_timer_spec* spec, QYGW_timer_delay next) {
  QTR1_FUNCTION("QYGW_timer_base::Update");
  {
    QYOGX_LockMutex hold(&_lock);
    LinkedListIter it(&_ring);
    QYGW_timer_elmt* e = find(&it, spec);
    if (e == nullptr) QTR1_RETURN(static_cast<int>(QYGW_TIMER_NOT_REGISTERED));
    e->absint = QKV1_GetTime() + seconds(next);
  }
  _thread.signal();
  QTR1_RETURN(0);
}

int QYGW_timer_base::Enable() {
  int32_t count = _disableCount.load();
  // The compare-exchange loop keeps two concurrent enables from taking the count below 0; a failed
  // exchange reloads count. Example: count 2 becomes 1; count 0 stays 0 and still signals the
  // thread.
  while (count > 0 && !_disableCount.compare_exchange_weak(count, count - 1)) {
  }
  int32_t now = count > 0 ? count - 1 : 0;
  // Timers registered while disabled must not wait for the next add.
  if (now == 0) _thread.signal();
  return now;
}

int QYGW_timer_base::Inhibit() { return _disableCount.fetch_add(1) + 1; }

void QYGW_timer_base::Print() {
  QTR1_FUNCTION("QYGW_print_timer");
  if (!(qtr1_mask & QTR1_DETAIL)) QTR1_RETURN_VOID();
  QYOGX_LockMutex hold(&_lock);
  QTR1_Printf(&qtr1_entry, "QYGW_timer_base @%p:\n{ enabled=%d, ring @%p, }\n",
              static_cast<void*>(this), _disableCount.load() == 0 ? 1 : 0,
              static_cast<void*>(&_ring));
  LinkedListIter it(&_ring);
  while (void* p = it.Next()) traceElement(&qtr1_entry, static_cast<QYGW_timer_elmt*>(p));
  QTR1_RETURN_VOID();
}

void QYGW_timer_base::StopThread() {
  if (_thread.isRunning()) _thread.stop();
}

void QYGW_timer_base::Handler(void* service) { static_cast<QYGW_timer_base*>(service)->runDue(); }

void QYGW_timer_base::runDue() {
  QTR1_FUNCTION("QYGW_timer_base__Handler");
  // While disabled no deadline is stored, and run clears the deadline before each callback, so the
  // thread waits until a signal arrives.
  if (_disableCount.load() != 0) QTR1_RETURN_VOID();
  double now = static_cast<double>(QKV1_GetTime());
  double wake = now + kLongestSleep;
  QYOGX_LockMutex hold(&_lock);
  LinkedListIter it(&_ring);
  while (void* p = it.Next()) {
    QYGW_timer_elmt* e = static_cast<QYGW_timer_elmt*>(p);
    if (e->absint > now) {
      if (e->absint < wake) wake = e->absint;
      continue;
    }
    QYGW_timer_spec* spec = e->spec;
    // Released around the handler because the entries take this lock and it is not recursive. The
    // iterator stays open across the gap.
    _lock.Unlock();
    try {
      QXE1_Frame frame;
      spec->handler(spec);
    } catch (const QXE1_Exception&) {
      QTR1_TRACE_IF(QTR1_ERROR, "Signal received in handler, calling timerspec error handler!\n");
      // A handler that raises is still rescheduled below. Without an error handler, the exception
      // is only traced.
      if (spec->error_handler != nullptr) {
        try {
          QXE1_Frame frame;
          spec->error_handler(spec);
        } catch (const QXE1_Exception& again) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: status 0x%08x raised in the timerspec error handler",
                        again.status());
        }
      }
    }
    _lock.Lock();
    // A timer cancelled during its handler, whether by the handler or by another thread, stays
    // removed and is not rescheduled.
    if (!it.Removed()) {
      // Counted from the time read before the handler ran, however long it took. Example: now 1000
      // and interval {5, 0} give 1005. An interval of 0 makes the timer due again on the next
      // pass.
      e->absint = now + seconds(spec->interval);
      if (e->absint < wake) wake = e->absint;
    }
    // Later elements are compared with a fresh time, because handlers may take long.
    now = static_cast<double>(QKV1_GetTime());
  }
  // The clock has whole seconds: rounding up never wakes before a due time.
  _thread.setExpiryTime(static_cast<int32_t>(std::ceil(wake)));
  QTR1_RETURN_VOID();
}

int QYGW_add_timer(QYGW_timer_spec* spec, QYGW_timer_delay first) {
  QYGW_timer_base* s = service();
  // Like each entry below, returns 1 when the service cannot be created.
  return s != nullptr ? s->Add(spec, first) : 1;
}

int QYGW_cancel_timer(QYGW_timer_spec* spec) {
  QYGW_timer_base* s = service();
  return s != nullptr ? s->Remove(spec) : 1;
}

int QYGW_update_timer(QYGW_timer_spec* spec, QYGW_timer_delay next) {
  QYGW_timer_base* s = service();
  return s != nullptr ? s->Update(spec, next) : 1;
}

int QYGW_enable_timer() {
  QYGW_timer_base* s = service();
  return s != nullptr ? s->Enable() : 1;
}

int QYGW_inhibit_timer() {
  QYGW_timer_base* s = service();
  return s != nullptr ? s->Inhibit() : 1;
}

void QYGW_stop_timer_thread() {
  // Does not create the service just to stop it.
  if (g_service.load() != nullptr) g_service.load()->StopThread();
}

void QYGW_print_timer() {
  QYGW_timer_base* s = service();
  if (s != nullptr) s->Print();
}
