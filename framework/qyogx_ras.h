// First-failure reports of the framework. Each writes a report with the
// current time to the trace, at the error level only; the throwing forms
// then raise the code as a frame exception (QXE1__Raise on the calling
// thread's context) to the nearest enclosing QXE1_Frame.
#pragma once

#include <cstdint>

// Framework status codes.
enum : uint32_t {
  QYOGX_INVARIANT_VIOLATED = 0x21020000,
  QYOGX_NO_MEMORY = 0x21020002,
};

// Reports the violated condition and raises QYOGX_INVARIANT_VIOLATED.
[[noreturn]] void qyogx_throw_invariant(const char* condition, const char* file, int line);

// Reports `code` as detected in `file` at `line` and raises it.
[[noreturn]] void qyogx_ras_throw_sa(uint32_t code, const char* file, int line);

// The same report; both return to the caller, which returns the code itself.
void qyogx_ras_no_throw_sa(uint32_t code, const char* file, int line);
void pvc_base_ras_throw_sa(uint32_t code, const char* file, int line);
