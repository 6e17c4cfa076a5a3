// The exerciser server's exit status.
#pragma once

#include "yrp.h"

// The process's exit value for the interface's unregistration status: the
// status itself (the shell sees its low 8 bits), but 1 for a nonzero status
// whose low 8 bits are 0, so that a failure never reads as success.
int exerServerExitCode(status__t unregisterStatus);
