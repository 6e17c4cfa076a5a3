// Where cmdreaper's lines go: messages to standard output, failures to
// standard error, each one line flushed at once.
#pragma once

#include <string>

namespace cmdrun {

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(const std::string& line);
  virtual void err(const std::string& line);
};

}  // namespace cmdrun
