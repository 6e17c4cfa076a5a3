// The framework's origin node name, as the analyzer's tests see it.
#include "OriginNode.h"

#include "OriginNodeDouble.h"

const char* OGX_GetOriginnode() { return kTestOriginNode; }
