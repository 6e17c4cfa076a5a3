#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Xa.h"
#include "qtr1.h"

QTR1_UNIT("ycq_xa", "06.10");

void xaReport(int line, const char* format, ...) {
  QTR1_FUNCTION("xaReport");
  va_list args;
  va_start(args, format);
  char buffer[4096];
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  fprintf(stderr, "Error line(%d): %s\n", line, buffer);
  fflush(stderr);
  // Without a trace file the trace is standard error, which already holds
  // the message: it is not written twice.
  const char* traceFile = getenv("QTR1_TRACE_FILE");
  if (traceFile && *traceFile) QTR1_TRACE_IF(QTR1_ERROR, "Error line(%d): %s", line, buffer);
}
