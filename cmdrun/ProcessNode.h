// One process of the forest built from a process list.
#pragma once

#include <sys/types.h>

#include <string>

namespace cmdrun {

struct ProcessNode {
  std::string exeName;               // executable file name as the list gives it
  pid_t pid = 0;
  pid_t parentPid = 0;               // as the list gives it
  unsigned long long startTime = 0;  // clock ticks after boot
  char state = '?';                  // the kernel's state letter (Z: a zombie)
  ProcessNode* firstChild = nullptr;
  ProcessNode* nextSibling = nullptr;
  ProcessNode* prev = nullptr;  // the previous sibling, or the parent of a first child
};

}  // namespace cmdrun
