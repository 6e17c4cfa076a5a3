/*
 * Stub transformer: construction and destruction only trace, transformObject ignores its arguments
 * and returns 10, and the start-up hook reports success.
 */
#include "WSQL_XSLT.h"

#include "qtr1.h"

QTR1_UNIT("websvc", "07.123");

namespace {
enum : int { kNotTransformed = 10 };
}

WSQL_XSLT::WSQL_XSLT() {
  QTR1_FUNCTION("WSQL_XSLT");
  QTR1_RETURN_VOID();
}

WSQL_XSLT::~WSQL_XSLT() {
  QTR1_FUNCTION("~WSQL_XSLT");
  QTR1_RETURN_VOID();
}

int WSQL_XSLT::transformObject(const char*, int, const char*, char**, int*) {
  QTR1_FUNCTION("transformObject");
  QTR1_RETURN(kNotTransformed);
}

int WSQL_XSLT_initOnce() { return 0; }
