// Start-up hook of the style-sheet transformer: nothing to prepare yet.
#include "WSQL_Server.h"

int WSQL_XSLT_initOnce() { return 0; }
