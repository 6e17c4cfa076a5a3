// A child program for the process tests. Its arguments are steps run in
// order:
//   out N | err N      write N bytes to standard output / error
//   print TEXT         write TEXT to standard output
//   argfile PATH       write every argv entry, each followed by a zero byte
//   cat                copy standard input to standard output
//   fds                write the open descriptors, blank separated
//   cwd                write the working folder
//   sleep MS           sleep
//   ignoreterm         ignore SIGTERM from here on
//   hold MS            start a child that keeps the standard streams for MS
//   chain N FILE       start a chain of N descendants (each the child of the
//                      one before); their pids go to FILE, one a line
//   fanout N FILE      start N children and one double-forked orphan; pids
//                      to FILE (the orphan last)
//   signal N           raise signal N
//   exit K             exit with K (the default is 0)
// Descendants started by chain and fanout detach their streams and end by
// themselves after 60 s, so a test that fails cannot leave them for ever.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void writeBytes(int fd, long count, char c) {
  char block[4096];
  memset(block, c, sizeof block);
  while (count > 0) {
    size_t n = count > static_cast<long>(sizeof block) ? sizeof block : static_cast<size_t>(count);
    writeAll(fd, block, n);
    count -= static_cast<long>(n);
  }
}

void detach() {
  int devNull = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
  if (devNull > 2) close(devNull);
}

void appendPid(const std::string& file, pid_t pid) {
  std::string line = std::to_string(pid) + "\n";
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  writeAll(fd, line.data(), line.size());
  close(fd);
}

[[noreturn]] void lingerAndExit() {
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  _exit(0);
}

void waitForLines(const std::string& file, int lines) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(file);
    int count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    if (count >= lines) return;
    usleep(10 * 1000);
  }
}

void chain(int depth, const std::string& file) {
  pid_t pid = fork();
  if (pid != 0) return;
  detach();
  for (int level = 1;; ++level) {
    appendPid(file, getpid());
    if (level == depth) lingerAndExit();
    if (fork() != 0) lingerAndExit();
  }
}

void fanout(int count, const std::string& file) {
  for (int i = 0; i < count; ++i) {
    if (fork() == 0) {
      detach();
      appendPid(file, getpid());
      lingerAndExit();
    }
  }
  waitForLines(file, count);
  pid_t middle = fork();
  if (middle == 0) {
    detach();
    if (fork() == 0) {
      appendPid(file, getpid());
      lingerAndExit();
    }
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (step == "out") {
      writeBytes(1, atol(next().c_str()), 'o');
    } else if (step == "err") {
      writeBytes(2, atol(next().c_str()), 'e');
    } else if (step == "print") {
      std::string text = next();
      writeAll(1, text.data(), text.size());
    } else if (step == "argfile") {
      std::ofstream out(next(), std::ios::binary);
      for (int k = 0; k < argc; ++k) out << argv[k] << '\0';
    } else if (step == "cat") {
      char buffer[4096];
      ssize_t n;
      while ((n = read(0, buffer, sizeof buffer)) > 0) writeAll(1, buffer, static_cast<size_t>(n));
    } else if (step == "fds") {
      std::string list;
      if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (struct dirent* e = readdir(dir)) {
          if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
          list += std::string(list.empty() ? "" : " ") + e->d_name;
        }
        closedir(dir);
      }
      writeAll(1, list.data(), list.size());
    } else if (step == "cwd") {
      char buffer[4096];
      if (getcwd(buffer, sizeof buffer)) writeAll(1, buffer, strlen(buffer));
    } else if (step == "sleep") {
      usleep(static_cast<useconds_t>(atol(next().c_str()) * 1000));
    } else if (step == "ignoreterm") {
      signal(SIGTERM, SIG_IGN);
    } else if (step == "hold") {
      long ms = atol(next().c_str());
      if (fork() == 0) {
        usleep(static_cast<useconds_t>(ms * 1000));
        _exit(0);
      }
    } else if (step == "chain") {
      int depth = atoi(next().c_str());
      std::string file = next();
      chain(depth, file);
      waitForLines(file, depth);
    } else if (step == "fanout") {
      int count = atoi(next().c_str());
      std::string file = next();
      fanout(count, file);
      waitForLines(file, count + 1);
    } else if (step == "signal") {
      signal(atoi(argv[i + 1]), SIG_DFL);
      raise(atoi(next().c_str()));
    } else if (step == "exit") {
      code = atoi(next().c_str());
    } else {
      fprintf(stderr, "wintestchild: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return code;
}
