// What of a take-action's texts may leave the hub (traces, ACTION rows).
#pragma once

#include <string>

// The part of `text` that may be shown: everything up to and including the
// first "PASSWORD=", or everything before the first " LOGONID=", whichever
// comes first (both matched without regard to letter case). A text without
// either marker is shown whole; a null text as "".
std::string actionTextShown(const char* text);

// True when `length` bytes of a message hold either marker (any letter
// case): such a message carries a take-action secret and is never dumped.
bool bytesHoldActionSecret(const char* data, size_t length);

// Hex dump of a message to the trace, or one line saying it was left out
// when the message carries a take-action secret.
void dumpUnlessSecret(const char* data, int length);
