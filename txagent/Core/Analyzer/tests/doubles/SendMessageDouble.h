// Recording double of the agent's sendMessage for the analyzer's tests.
#pragma once

#include <string>
#include <vector>

struct SentMessage {
  std::string key;
  int severity;
  std::vector<std::string> args;  // UTF-8
  std::string function;
};

// The messages sent since the last call, oldest first; empties the record.
std::vector<SentMessage> takeSentMessages();
