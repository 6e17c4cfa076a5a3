// Child processes started from Windows command lines, without a shell.
//
// A command line is one text split by the Windows rules (splitCommandLine).
// The program (its first word) is found as findProgram says; a file the
// kernel refuses that does not begin with "#!" is run by /bin/sh with the
// same arguments. The child gets only its three standard streams; a failed
// start is reported by start() through a close-on-exec error pipe, never as
// an exit code. A child ended by signal N has the status 128 + N.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "win_base.h"

namespace win {

// The words of a command line: blanks and tabs separate, double quotes
// group, 2n backslashes before a quote give n backslashes and toggle the
// quoting, 2n+1 give n and a literal quote; other backslashes are text. A
// doubled quote inside quotes gives one quote.
std::vector<std::string> splitCommandLine(const std::string& line);

// One word written so that splitCommandLine gives it back unchanged; words
// without blanks, tabs or quotes stay as they are.
std::string quoteArgument(const std::string& word);

// The words quoted and joined by one blank.
std::string buildCommandLine(const std::vector<std::string>& words);

// The file a program name runs. A name holding "/" is taken as written;
// when that does not exist, each component is matched again without regard
// to letter case. A bare name is looked for in the current folder, then in
// each folder of PATH (executable files only). Empty with `*error` (when
// given) ERROR_FILE_NOT_FOUND when there is none.
std::string findProgram(const std::string& name, DWORD* error = nullptr);

enum class InputMode {
  kNull,     // /dev/null
  kText,     // ProcessOptions::inputText through a pipe, then end of data
  kInherit,  // this process's standard input
};

enum class OutputMode {
  kInherit,     // this process's stream
  kCapture,     // a pipe that drain() reads
  kNull,        // /dev/null
  kDescriptor,  // the descriptor given in ProcessOptions (the caller's pipe end)
};

struct ProcessOptions {
  InputMode input = InputMode::kNull;
  std::string inputText;
  OutputMode output = OutputMode::kInherit;
  OutputMode error = OutputMode::kInherit;
  int outputDescriptor = -1;  // for OutputMode::kDescriptor
  int errorDescriptor = -1;
  std::string workingDirectory;  // empty: this process's
};

// Receives one chunk of at most kChunkSize bytes.
using ChunkSink = std::function<void(const char* data, size_t length)>;

class ChildProcess {
 public:
  static constexpr size_t kChunkSize = 1024;

  ChildProcess() = default;
  // A child still running is killed and reaped: none is left behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the command line. False with the Windows error in `*error` (and
  // the last error): ERROR_FILE_NOT_FOUND when the program is not found,
  // ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT when it cannot be run,
  // ERROR_INVALID_PARAMETER for an empty line, ERROR_DIRECTORY for a
  // working folder that cannot be entered.
  [[nodiscard]] bool start(const std::string& commandLine, const ProcessOptions& options,
                           DWORD* error = nullptr);

  pid_t pid() const { return _pid; }

  // Feeds the input text (a reader that went away ends the feeding; that is
  // not an error) and reads the captured streams in one poll loop until
  // every holder of their pipes has closed them. Sinks may be empty.
  void drain(const ChunkSink& onOutput, const ChunkSink& onError);

  // Waits for the end of the child: INFINITE, or a limit in milliseconds.
  // True when it ended (status() is then valid); false on time-out.
  bool wait(DWORD milliseconds);
  bool running() const { return _pid > 0 && !_ended; }
  // The exit code, or 128 + the signal that ended it.
  int status() const { return _status; }

  bool terminate();  // SIGTERM
  bool kill();       // SIGKILL

 private:
  void closeAll();
  bool reap(bool block);

  pid_t _pid = -1;
  int _pidfd = -1;
  bool _ended = false;
  int _status = 0;
  int _inputFd = -1;
  int _outputFd = -1;
  int _errorFd = -1;
  std::string _input;
};

}  // namespace win
