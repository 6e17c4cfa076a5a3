// yszhost test: runs the web service in test mode on this thread; SIGTERM
// or SIGINT stops it, and the program exits 0.
// yszhost service: runs it as the system service "BrenwickWebServer" under
// the service manager stand-in, in the foreground; SIGTERM arrives as the
// stop control, and the program exits 0 once the server has ended (at most
// 10 s after the stop).
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>

#include "WSQL_Server.h"
#include "qkv1.h"
#include "win_signal_watch.h"

namespace {

WSQL_Anchor g_anchor;

int usage() {
  fprintf(stderr, "usage: yszhost test|service\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "yszhost");
  if (argc != 2) return usage();
  memset(&g_anchor, 0, sizeof(g_anchor));
  if (strcasecmp(argv[1], "service") == 0) {
    g_anchor.mode = 0;
    snprintf(g_anchor.parm, sizeof(g_anchor.parm), "%s", "service");
    (void)yszstart(&g_anchor);
    return 0;
  }
  if (strcasecmp(argv[1], "test") != 0) return usage();
  g_anchor.mode = 1;
  snprintf(g_anchor.parm, sizeof(g_anchor.parm), "%s", "test");
  // The stop runs on a thread of its own: yszstop waits for the server to end.
  std::thread stopper;
  auto stop = [&stopper] {
    if (!stopper.joinable()) stopper = std::thread([] { (void)yszstop(&g_anchor); });
  };
  if (!WIN_StartSignalWatcher(stop, nullptr)) {
    fprintf(stderr, "yszhost: cannot watch stop signals\n");
    return 1;
  }
  (void)yszstart(&g_anchor);
  WIN_StopSignalWatcher();
  if (stopper.joinable()) stopper.join();
  return 0;
}
