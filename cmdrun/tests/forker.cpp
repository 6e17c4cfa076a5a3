// A command that keeps forking, for the cmdreaper tests:
//   crh_forker FILE MS
// starts a child every MS milliseconds until it is ended, and appends each
// child's pid to FILE once the child exists (the parent writes it, so that a
// loaded machine that has not run any child yet still has pids listed).
// Every process ends by itself after 60 s, so that a failed test leaves
// nothing for long.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const useconds_t pause_us = static_cast<useconds_t>(atol(argv[2]) * 1000);
  int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  signal(SIGCHLD, SIG_IGN);  // ended children are reaped by the kernel
  alarm(60);
  for (;;) {
    pid_t child = fork();
    if (child == 0) {
      alarm(60);
      for (;;) pause();
    }
    if (child > 0) {
      std::string line = std::to_string(child) + "\n";
      ssize_t ignored = write(fd, line.data(), line.size());
      (void)ignored;
    }
    usleep(pause_us);
  }
}
