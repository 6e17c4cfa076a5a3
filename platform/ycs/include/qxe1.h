// Frame-based exceptions of the basic services, as C++ exceptions.
//
// A frame is a try/catch around a block that holds a QXE1_Frame:
//   try { QXE1_Frame frame; ... QXE1__Raise(QXE1_Thread(), status); ... }
//   catch (const QXE1_Exception& e) { ... e.status() ... }
// A raise reaches the nearest enclosing frame of the same thread. Thread start
// routines must not let a raise escape: wrap them with QXE1_RunGuarded.
#pragma once

#include <cstdint>
#include <exception>

class QXE1_Exception : public std::exception {
 public:
  explicit QXE1_Exception(uint32_t status) : _status(status) {}
  uint32_t status() const { return _status; }
  const char* what() const noexcept override { return "QXE1 frame exception"; }

 private:
  uint32_t _status;
};

// The calling thread's exception context (frame depth and delivery state).
struct QXE1_Context {
  int depth = 0;
  bool allowed = true;
};
QXE1_Context* QXE1_Thread();

// Raises `status` to the nearest frame. Does not return.
[[noreturn]] void QXE1__Raise(QXE1_Context* context, uint32_t status);

// Drops the innermost frame record when a frame is left other than at its end
// (module and line identify the caller for the trace).
void QXE1__DropFrame(QXE1_Context* context, const char* module, int line);

// Re-enables fault delivery on the context after a caught raise.
void QXE1_Allow(QXE1_Context* context);

// Frame bookkeeping used by the macros.
// A frame restores on leaving the depth it found when it was entered.
struct QXE1_Frame {
  QXE1_Frame();
  ~QXE1_Frame();
  QXE1_Frame(const QXE1_Frame&) = delete;
  QXE1_Frame& operator=(const QXE1_Frame&) = delete;

 private:
  int _outer;
};

// Runs fn(arg) and returns its result; a raise that reaches here is traced as
// an error and gives `onRaise` instead of crossing the thread's start routine.
void* QXE1_RunGuarded(void* (*fn)(void*), void* arg, void* onRaise = nullptr);
