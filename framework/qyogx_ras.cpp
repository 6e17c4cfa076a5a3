/*
 * Writes first-failure reports to the trace and, for two entry points, raises a frame exception on
 * the calling thread's context after reporting. Each report is written only when the error bit is
 * in the unit's mask. It has two lines: a timestamp line, then a line naming the condition or code
 * with its file and line. qyogx_throw_invariant and qyogx_ras_throw_sa raise after reporting; the
 * other two return. The timestamp comes from QKV1_GetTime, so a test clock set there governs it.
 */
#include "qyogx_ras.h"

#include <cstring>
#include <ctime>

#include "OGX_Utilities.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"

QTR1_UNIT("ygwburas", "01.00");

namespace {

// The current time as ctime text without its line end.
void nowText(char (&text)[32]) {
  time_t now = QKV1_GetTime();
  // If YGW_ctime yields null, the text is emptied, so the report still prints with an empty time.
  if (YGW_ctime(&now, text) == nullptr) text[0] = '\0';
  size_t n = strlen(text);
  // ctime text ends in a newline; dropping it keeps the timestamp on one trace line.
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

void report(QTR1_Entry* entry, unsigned mask, uint32_t code, const char* file, int line) {
  if (!(mask & QTR1_ERROR)) return;
  char when[32];
  nowText(when);
  QTR1_Printf(entry, "QYOGX FFDC Report: %s", when);
  // The code prints as signed decimal, e.g. 0x21020002 appears as 553779202.
  QTR1_Printf(entry, "The QYOGX method in file %s at line %d detected the error condition: %d",
              file, line, static_cast<int>(code));
}

}  // namespace

void qyogx_throw_invariant(const char* condition, const char* file, int line) {
  QTR1_FUNCTION("qyogx_throw_invariant");
  if (qtr1_mask & QTR1_ERROR) {
    char when[32];
    nowText(when);
    QTR1_Printf(&qtr1_entry, "QYOGX Invariant Violated: %s", when);
    QTR1_Printf(&qtr1_entry, "Invariant (%s) in file %s at line %d.", condition, file, line);
  }
  QXE1__Raise(QXE1_Thread(), QYOGX_INVARIANT_VIOLATED);
}

void qyogx_ras_throw_sa(uint32_t code, const char* file, int line) {
  QTR1_FUNCTION("qyogx_ras_throw_sa");
  report(&qtr1_entry, qtr1_mask, code, file, line);
  QXE1__Raise(QXE1_Thread(), code);
}

void qyogx_ras_no_throw_sa(uint32_t code, const char* file, int line) {
  QTR1_FUNCTION("qyogx_ras_no_throw_sa");
  report(&qtr1_entry, qtr1_mask, code, file, line);
}

void pvc_base_ras_throw_sa(uint32_t code, const char* file, int line) {
  QTR1_FUNCTION("pvc_base_ras_throw_sa");
  report(&qtr1_entry, qtr1_mask, code, file, line);
}
