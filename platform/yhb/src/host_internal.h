// What the client needs of the host-context seam.
#pragma once

#include <string>

namespace yhb {
// The local hub's name while a fake host is installed; false otherwise.
bool localHubName(std::string* name);
}  // namespace yhb
