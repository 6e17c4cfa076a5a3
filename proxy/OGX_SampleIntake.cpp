// Intake of sampled rows from the proxy interface's Sample stub. Rows are
// kept only for a proxy request that asked for them; this process has no
// proxy requests yet, so every sample arrives without storage.
#include <cstring>

#include "OGX_ProxyInterface.h"

void OGX_NCS_Sample_Data_t_from_xmit_rep(uint32_t, OGX_NCS_Sample_xmit* xmit, uint32_t,
                                         OGX_NCS_Sample_Data_t* rows) {
  *rows = OGX_NCS_Sample_Data_t{};
  rows->requestNumber = static_cast<uint32_t>(xmit->requestNumber);
  rows->rowSize = xmit->rowSize;
  // No request for the number: no rows are taken.
  rows->rowCount = 0;
  rows->totalBytes = 0;
  rows->rows = nullptr;
}

// The row storage belongs to the Sample manager.
void Sample_Data_t_free(OGX_NCS_Sample_Data_t*) {}
