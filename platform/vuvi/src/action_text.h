// What of a take-action's texts may appear in traces. Internal to the hub
// client library.
#pragma once

#include <string>

namespace vuvi {

// The text up to and including "PASSWORD=" or up to " LOGONID=", whichever
// comes first (both matched without regard to case); "..." marks a cut.
std::string traceableActionText(const char* text);

// True when the bytes hold either marker (any case): such a message is
// never hex-dumped.
bool holdsActionSecret(const char* data, size_t length);

}  // namespace vuvi
