// What of a take-action's texts may leave the hub (traces, ACTION rows).
#pragma once

#include <string>

// The part of `text` that may be shown: everything up to and including the
// first "PASSWORD=", or everything before the first " LOGONID=", whichever
// comes first (both matched without regard to letter case). A text without
// either marker is shown whole; a null text as "".
std::string actionTextShown(const char* text);
