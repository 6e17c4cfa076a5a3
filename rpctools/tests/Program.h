// Runs a program of build/bin with its standard output and error in files,
// for the end-to-end tests. A program still running is killed (SIGKILL) when
// its Program goes, so none is left behind.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits at most `ms` for the exit; its status (0..255, 128 + signal), or
  // -1 while it still runs.
  int wait(int ms);
  // Waits at most `ms` until standard error holds `text`.
  bool waitForError(const std::string& text, int ms);
  void signal(int sig);
  pid_t pid() const { return _pid; }
  std::string out() const;
  std::string err() const;
  std::vector<std::string> errLines() const;

 private:
  pid_t _pid = -1;
  int _status = -1;
  std::string _outPath, _errPath;
};

// Runs to the end (at most 10 s) and gives the exit status and both outputs.
struct Finished {
  int status;
  std::string out, err;
};
Finished runToEnd(const std::string& path, const std::vector<std::string>& args);

// A port below the ephemeral range free for both UDP and TCP on 127.0.0.1 and
// other than `other`; 0 when none was found.
uint32_t freePort(uint32_t other = 0);
