// A tree of processes for the cmdreaper benchmark:
//   reaptree COUNT FANOUT FILE
// Process i (the first is 0) starts processes FANOUT*i+1 .. FANOUT*i+FANOUT
// that are below COUNT, so the tree is a fan-out several levels deep. Each
// appends "index pid" to FILE and then waits; SIGTERM ends it, and it ends
// by itself after 60 s so that a failed run leaves nothing for long.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void record(const char* file, int index) {
  std::string line = std::to_string(index) + " " + std::to_string(getpid()) + "\n";
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int count = atoi(argv[1]);
  int fanout = atoi(argv[2]);
  const char* file = argv[3];
  int index = 0;
  for (int child = 1; child <= fanout; ++child) {
    int next = fanout * index + child;
    if (next >= count) break;
    if (fork() == 0) {
      index = next;
      child = 0;  // this process now starts its own children
    }
  }
  signal(SIGTERM, SIG_DFL);
  alarm(60);
  record(file, index);
  for (;;) pause();
}
