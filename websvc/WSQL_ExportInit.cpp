// Start-up hook of the export request: nothing to prepare yet.
#include "WSQL_Server.h"

int WSQL_Export_initOnce() { return 0; }
