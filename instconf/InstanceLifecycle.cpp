// Instance creation and removal: placeholders until those operations exist.
#include "Xa.h"
#include "qtr1.h"

QTR1_UNIT("ycq_xa", "06.10");

// Nothing is created yet; the put stores the instance's file by itself.
int createWin32AgentInstance(const char* pc, const YCQ::String& instance) {
  QTR1_FUNCTION("createWin32AgentInstance");
  QTR1_TRACE_IF(QTR1_DETAIL, "Instance creation of %s for %s is not available", instance.c_str().operator char*(), pc);
  QTR1_RETURN(0);
}

int doRemoveInstance(int argc, char** argv) {
  QTR1_FUNCTION("doRemoveInstance");
  (void)argc;
  (void)argv;
  XA_REPORT("Instance removal is not available");
  QTR1_RETURN(1);
}
