// Frame exceptions: a per-thread frame depth, raises as C++ exceptions.
#include "qxe1.h"

#include "qtr1.h"

QTR1_UNIT("ycs", "01.00");

namespace {
// Each thread has its own depth and allowed flag; a null context in the calls below means the
// calling thread's.
thread_local QXE1_Context t_context;
}

QXE1_Context* QXE1_Thread() { return &t_context; }

// The frame remembers the depth it found and raises the thread's depth by one.
QXE1_Frame::QXE1_Frame() : _outer(t_context.depth++) {}

// Restores the depth this frame found, so that a frame dropped early through
// QXE1__DropFrame is not counted off twice.
QXE1_Frame::~QXE1_Frame() { t_context.depth = _outer; }

void QXE1__Raise(QXE1_Context* context, uint32_t status) {
  QTR1_FUNCTION("QXE1__Raise");
  if (context == nullptr) context = &t_context;
  if (context->depth <= 0)
    QTR1_Printf(&qtr1_entry, "Error: status 0x%08x raised outside any frame", status);
  else if (qtr1_mask & QTR1_FLOW)
    QTR1_Printf(&qtr1_entry, "Raising status 0x%08x at frame depth %d", status, context->depth);
  // The flag is cleared on every raise; QXE1_Allow sets it again.
  context->allowed = false;
  throw QXE1_Exception(status);
}

void QXE1__DropFrame(QXE1_Context* context, const char* module, int line) {
  QTR1_FUNCTION("QXE1__DropFrame");
  if (context == nullptr) context = &t_context;
  if (context->depth > 0) {
    // Dropping early lowers the depth now; the frame's destructor later sets it back to the same
    // outer value, not one lower.
    --context->depth;
    QTR1_TRACE_IF(QTR1_FLOW, "Frame dropped at %s:%d, depth now %d", module != nullptr ? module : "?",
                  line, context->depth);
  } else {
    QTR1_Printf(&qtr1_entry, "Error: no frame to drop at %s:%d", module != nullptr ? module : "?",
                line);
  }
}

void QXE1_Allow(QXE1_Context* context) {
  if (context == nullptr) context = &t_context;
  context->allowed = true;
}

void* QXE1_RunGuarded(void* (*fn)(void*), void* arg, void* onRaise) {
  QTR1_FUNCTION("QXE1_RunGuarded");
  try {
    QXE1_Frame frame;
    // The frame is destroyed during unwinding, before the catch handler runs, so the depth is
    // already back to its outer value; exceptions of other types pass through.
    return fn(arg);
  } catch (const QXE1_Exception& e) {
    QTR1_Printf(&qtr1_entry, "Error: status 0x%08x reached the thread's start routine",
                e.status());
    return onRaise;
  }
}
