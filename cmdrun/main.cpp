// cmdreaper: runs a command under a time-out and kills its process tree when
// the time runs out, or kills processes by executable name.
#include <string>
#include <vector>

#include "CommandReaper.h"

int main(int argc, char** argv) {
  cmdrun::Console console;
  cmdrun::SignalKiller killer(console);
  cmdrun::CommandReaper reaper(console, killer);
  return reaper.run(std::vector<std::string>(argv + 1, argv + argc));
}
