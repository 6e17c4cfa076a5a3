// An agent's side of the proxy interface in a process of its own:
//   proxy_agent_peer ADDRESS < SCRIPT
// runs the script's calls (proxy_calls.h) against the proxy at ADDRESS and
// prints one line per call. Exit 0, or 2 for a bad address or line.
#include <cstdio>
#include <cstdlib>

#include "proxy_calls.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: proxy_agent_peer ADDRESS < SCRIPT\n");
    return 2;
  }
  setenv("YRP_COMM_TIMEOUT", "5", 0);
  return RunProxyCalls(argv[1], stdin, stdout);
}
