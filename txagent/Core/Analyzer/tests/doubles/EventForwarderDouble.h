// Recording doubles of the agent's event forwarders for the analyzer's tests.
#pragma once

#include <string>
#include <vector>

struct ForwardedEvent {
  std::string table;  // "tblappot", "tblclntot", "tbltxot", "tblsubtxot", "tbltxins", "tblsubtxins"
  int count;          // rows in the call
  std::string rows;   // copy of count x row-size bytes
};

// The calls since the last take, oldest first; empties the record.
std::vector<ForwardedEvent> takeForwardedEvents();
