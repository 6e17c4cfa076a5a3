/*
 * Runs a child with its standard output and error on two pipes, reads both pipes to their end,
 * then waits for the exit code. runCommand and runCommandLine only shape the command and call
 * runPrepared. runPrepared makes the pipes with createPipeOut, starts the child through
 * createChildProcess, polls the read ends and hands each chunk to deliver. The only shared state
 * is gStartFailed, which a failed start sets until resetProcessStartFailed.
 */
#include "patch/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "patch/Log.h"

namespace {

bool gStartFailed = false;

const size_t kReadChunk = 1024;

// Flushes after each chunk so passed-through output appears as it arrives; a chunk "ab\0cd" of
// length 5 delivers only "ab".
void deliver(const char* chunk, int length, std::string* text, FILE* stream) {
  size_t n = strnlen(chunk, static_cast<size_t>(length));
  if (text) {
    text->append(chunk, n);
  } else {
    fwrite(chunk, 1, n, stream);
    fflush(stream);
  }
}

}  // namespace

bool processStartFailed() { return gStartFailed; }

void resetProcessStartFailed() { gStartFailed = false; }

bool createPipeOut(int& readEnd, int& writeEnd) {
  PATCH_LOG_TRACE("createPipeOut %s", "entry");
  int ends[2];
  // Both ends close on exec; the child receives the write end through dup2,
  // which leaves its copy open.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    PATCH_LOG_ERROR("Unable to create pipe: %d", errno);
    return false;
  }
  readEnd = ends[0];
  writeEnd = ends[1];
  PATCH_LOG_TRACE("createPipeOut %s", "exit");
  return true;
}

std::unique_ptr<win::ChildProcess> createChildProcess(const std::vector<std::string>& command,
                                                      int outputWrite, int errorWrite,
                                                      DWORD* startError) {
  PATCH_LOG_TRACE("createChildProcess %s", "entry");
  std::string line;
  // Each piece gets one trailing blank, so {"\"tool\"", "-r"} becomes "\"tool\" -r ".
  for (const auto& text : command) line += text + " ";
  win::ProcessOptions options;
  options.input = win::InputMode::kNull;
  options.output = win::OutputMode::kDescriptor;
  options.outputDescriptor = outputWrite;
  options.error = win::OutputMode::kDescriptor;
  options.errorDescriptor = errorWrite;
  auto child = std::make_unique<win::ChildProcess>();
  if (!child->start(line, options, startError)) return nullptr;
  PATCH_LOG_TRACE("createChildProcess %s", "exit");
  return child;
}

int readPipe(int readEnd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(readEnd, buffer, size);
  } while (n < 0 && errno == EINTR);
  // End of data (0) and a failed read both map to -1, so the caller closes the pipe either way;
  // EINTR is retried.
  return n > 0 ? static_cast<int>(n) : -1;
}

namespace {

bool runPrepared(const std::vector<std::string>& command, int* exitCode, std::string* output,
                 std::string* error) {
  for (size_t i = 0; i < command.size(); ++i) {
    PATCH_LOG_TRACE("cmdArray[%d]: %s", static_cast<int>(i), command[i].c_str());
  }
  int outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
  if (!createPipeOut(outRead, outWrite)) {
    PATCH_LOG_TRACE("Error creating STDOUT pipe");
    return false;
  }
  if (!createPipeOut(errRead, errWrite)) {
    PATCH_LOG_TRACE("Error creating STDERR pipe");
    close(outRead);
    close(outWrite);
    return false;
  }
  DWORD startError = 0;
  std::unique_ptr<win::ChildProcess> child =
      createChildProcess(command, outWrite, errWrite, &startError);
  // The parent's write ends must be closed or its reads would never see end of data and the poll
  // loop would not end; closing them before checking `child` leaves only the read ends on the
  // failed-start path.
  bool closedOut = close(outWrite) == 0;
  bool closedErr = close(errWrite) == 0;
  if (!child) {
    PATCH_LOG_ERROR("ERROR: Unable to create process: %d", static_cast<int>(startError));
    gStartFailed = true;
    close(outRead);
    close(errRead);
    return false;
  }
  if (!closedOut || !closedErr) {
    PATCH_LOG_ERROR(!closedOut ? "Error closing stdout pipe write handle"
                               : "Error closing stderr pipe write handle");
    close(outRead);
    close(errRead);
    return false;
  }

  char buffer[kReadChunk];
  int fds[2] = {outRead, errRead};
  // An end set to -1 is left out of the poll set, so `which` maps each polled slot back to 0
  // (stdout) or 1 (stderr).
  while (fds[0] >= 0 || fds[1] >= 0) {
    struct pollfd polled[2];
    int count = 0, which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      polled[count] = {fds[i], POLLIN, 0};
      which[count++] = i;
    }
    if (poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < count; ++k) {
      if (polled[k].revents == 0) continue;
      int i = which[k];
      int n = readPipe(fds[i], buffer, sizeof buffer);
      if (n < 0) {
        close(fds[i]);
        fds[i] = -1;
        continue;
      }
      deliver(buffer, n, i == 0 ? output : error, i == 0 ? stdout : stderr);
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }

  // exitCode is written only when the wait succeeds; a failed wait still returns true.
  if (child->wait(INFINITE)) {
    if (exitCode) *exitCode = child->status();
  } else {
    PATCH_LOG_TRACE("Error waiting for process: %d", errno);
  }
  return true;
}

}  // namespace

bool runCommand(std::vector<std::string> command, int* exitCode, std::string* output,
                std::string* error) {
  PATCH_LOG_TRACE("runCommand %s", "entry");
  if (!command.empty()) {
    // Keeps a program path with blanks as one word: {"C:/a b/x", "-r"} becomes "\"C:/a b/x\" -r ".
    command[0] = "\"" + command[0] + "\"";
    PATCH_LOG_TRACE("Adding quotes to cmdArray[0]: %s", command[0].c_str());
  }
  bool ran = runPrepared(command, exitCode, output, error);
  if (ran) PATCH_LOG_TRACE("runCommand %s", "exit");
  return ran;
}

bool runCommandLine(const std::string& commandLine, int* exitCode, std::string* output,
                    std::string* error) {
  PATCH_LOG_TRACE("runCommand %s", "entry");
  // The line goes through unquoted, as one piece plus a trailing blank.
  bool ran = runPrepared({commandLine}, exitCode, output, error);
  if (ran) PATCH_LOG_TRACE("runCommand %s", "exit");
  return ran;
}
