// Hooks between the files of the basic-services library; not for callers.
#pragma once

namespace ycs_internal {

// Reads QTR1_TRACE and QTR1_TRACE_FILE unless they were read already.
void ensureTraceLoaded();

}  // namespace ycs_internal
