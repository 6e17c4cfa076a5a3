#include <cstdarg>
#include <cstdio>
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
  QTR1_TRACE_IF(QTR1_ERROR, "Error line(%d): %s", line, buffer);
}
