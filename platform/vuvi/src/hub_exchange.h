// One request to the hub, with or without waiting for its reply. Internal to
// the hub client library.
#pragma once

#include <vector>

#include "hub_message.h"

namespace vuvi {

enum class Exchange { kReply, kTimeout, kFailed };

// Sends the request from a socket of its own and waits, at most the reply
// time-out, for one message back on that socket.
Exchange exchange(const RequestBuilder& request, std::vector<char>* reply);

// Sends the request from a socket of its own; the hub sends nothing back.
bool sendOnly(const RequestBuilder& request);

}  // namespace vuvi
