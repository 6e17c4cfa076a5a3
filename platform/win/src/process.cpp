/*
 * Starts a child program from a Windows-style command line and supervises it. start splits the
 * line, resolves the program (falling back to a case-insensitive path match), forks, points
 * descriptors 0..2 at pipes, given descriptors, /dev/null or the parent's own, and execs; an exec
 * failure comes back as an errno value over a close-on-exec status pipe. After start, drain feeds
 * the input text and hands captured output to callbacks, wait and reap collect the exit status,
 * and terminate and kill send signals. quoteArgument and buildCommandLine produce lines that
 * splitCommandLine splits back into the same words.
 */
#include "win_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#include "win_errors.h"
#include "win_file.h"

extern char** environ;

namespace win {

// Blanks outside quotes end a word, a quote toggles quoting and is dropped, and backslashes are
// literal unless a quote follows them.
std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      // Only a begun word is pushed, so runs of blanks give no empty words, while a quote pair
      // alone sets inWord and yields an empty word.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    // Runs of backslashes before a quote halve; an odd count also makes the quote literal.
    // Example: a, three backslashes, a quote, b gives a, one backslash, a literal quote, b.
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(n, '\\');
      }
      continue;
    }
    // An unmatched quote leaves quoted set to the end, so the rest of the line, blanks included,
    // becomes one word.
    if (c == '"') {
      quoted = !quoted;
    } else {
      word += c;
    }
    ++i;
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string quoteArgument(const std::string& word) {
  // A nonempty word with no blank or quote is returned as is; an empty word becomes two quotes so
  // it still counts as a word.
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled and one more escapes the quote: a, backslash,
      // quote, b is written as a, three backslashes, quote, b inside quotes.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the closing quote is not escaped by them.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string buildCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += quoteArgument(words[i]);
  }
  return line;
}

namespace {

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// Rebuilds the path one component at a time, keeping a component that exists as written and
// otherwise taking the first, in byte order, of the folder's entries equal to it ignoring case.
// Empty result when a component has no match or a folder cannot be opened. Example: with only
// Tools/Run present, tools/run gives Tools/Run.
std::string matchIgnoringCase(const std::string& path) {
  if (path.empty()) return "";
  std::string result = path[0] == '/' ? "/" : "";
  size_t start = path[0] == '/' ? 1 : 0;
  // The <= lets the last component, after the final slash, be handled; start then moves past the
  // size and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    // Doubled or trailing slashes produce empty components, which are skipped.
    if (part.empty()) continue;
    std::string candidate = result + part;
    struct stat st;
    // lstat lets an existing symbolic link count as a match without following it; . and .. are
    // kept as written.
    if (part != "." && part != ".." && lstat(candidate.c_str(), &st) != 0) {
      DIR* dir = opendir(result.empty() ? "." : result.c_str());
      if (!dir) return "";
      std::vector<std::string> matches;
      while (struct dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, part.c_str()) == 0) matches.push_back(entry->d_name);
      }
      closedir(dir);
      if (matches.empty()) return "";
      std::sort(matches.begin(), matches.end());
      candidate = result + matches.front();
    }
    result = candidate;
    // A slash is added only while more of the path follows, so a trailing slash in the input is
    // kept.
    if (end < path.size()) result += '/';
  }
  return result;
}

// Order of lookup: an empty name finds nothing; a name with a slash is a path, exact or else
// case-insensitive; a bare name is tried in the current folder, then in each PATH folder, where it
// must also be executable. *error is written only when nothing is found.
std::string findProgram(const std::string& name, DWORD* error) {
  std::string found;
  if (name.empty()) {
  } else if (name.find('/') != std::string::npos) {
    found = isFile(name) ? name : matchIgnoringCase(name);
    // A case-insensitive match can be a directory, which isFile rejects.
    if (!found.empty() && !isFile(found)) found.clear();
  } else if (isFile("./" + name)) {
    found = "./" + name;
  } else if (const char* path = getenv("PATH")) {
    std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
      size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      std::string folder = folders.substr(start, end - start);
      start = end + 1;
      // An empty PATH entry, as in a doubled or trailing colon, stands for the current folder.
      if (folder.empty()) folder = ".";
      std::string candidate = folder + "/" + name;
      if (isFile(candidate) && access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
    }
  }
  if (found.empty() && error) *error = ERROR_FILE_NOT_FOUND;
  return found;
}

namespace {

// Only the first two bytes are read; an unreadable or shorter file counts as having no #! line.
bool startsWithShebang(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[2] = {0, 0};
  ssize_t n = read(fd, head, 2);
  close(fd);
  return n == 2 && head[0] == '#' && head[1] == '!';
}

// Resetting to -1 makes a second call do nothing and lets other code test fd >= 0 for an open
// descriptor.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Closes every descriptor above 2 except `keep` (runs in the forked child,
// so only system calls).
void closeOthers(int keep) {
  // close_range is tried for the two ranges around keep; if either call fails, for instance when
  // keep is 3 and the first range is empty, every descriptor is closed one by one instead.
  if (syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
      syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) {
    return;
  }
  long limit = sysconf(_SC_OPEN_MAX);
  // The cap bounds the loop when the limit is unknown or very large.
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) close(fd);
  }
}

// Writes to a pipe whose reader may be gone without a SIGPIPE reaching the
// process: the signal is blocked on this thread and a pending one consumed.
ssize_t writeNoSigpipe(int fd, const char* data, size_t length) {
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ssize_t n = write(fd, data, length);
  // errno is saved because sigtimedwait and pthread_sigmask may change it before the caller reads
  // it.
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    struct timespec zero = {0, 0};
    // With a zero timeout this only takes the SIGPIPE raised by this write while blocked, so
    // restoring the old mask delivers nothing.
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  errno = saved;
  return n;
}

// A normal exit gives its code and death by a signal gives 128 plus the signal, so SIGKILL (9)
// gives 137; anything else reads as 0.
int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return 0;
}

}  // namespace

// A child that running() reports alive is killed and reaped so it leaves no zombie, then every
// descriptor is closed.
ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(_pid, SIGKILL);
    reap(true);
  }
  closeAll();
}

void ChildProcess::closeAll() {
  closeFd(_inputFd);
  closeFd(_outputFd);
  closeFd(_errorFd);
  closeFd(_pidfd);
}

// Fails with ERROR_INVALID_PARAMETER when this object already has a child or the line has no
// words; each failure sets both the last error and *error.
bool ChildProcess::start(const std::string& commandLine, const ProcessOptions& options,
                         DWORD* error) {
  auto fail = [&](DWORD code) {
    SetLastError(code);
    if (error) *error = code;
    return false;
  };
  if (_pid > 0) return fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) return fail(ERROR_INVALID_PARAMETER);
  DWORD lookupError = ERROR_SUCCESS;
  std::string program = findProgram(words[0], &lookupError);
  if (program.empty()) return fail(lookupError);
  // Read before fork: after ENOEXEC the /bin/sh fallback is used only for files without a #! line.
  bool shebang = startsWithShebang(program);

  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  // argv points into words and shellArgv into program, so both must stay alive until execve in the
  // child.
  for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> shellArgv;
  static char shellName[] = "/bin/sh";
  shellArgv.push_back(shellName);
  // The shell gets the resolved program as its script, followed by the original arguments after
  // the first.
  shellArgv.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < words.size(); ++i) shellArgv.push_back(const_cast<char*>(words[i].c_str()));
  shellArgv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  auto closePipes = [&]() {
    for (int* p : {in, out, err, status}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  };
  // Every pipe is close-on-exec: the child keeps only what dup2 places on 0..2, and the status
  // pipe's write end closes on a successful exec, which the parent reads as end of file.
  bool ok = pipe2(status, O_CLOEXEC) == 0;
  if (ok && options.input == InputMode::kText) ok = pipe2(in, O_CLOEXEC) == 0;
  if (ok && options.output == OutputMode::kCapture) ok = pipe2(out, O_CLOEXEC) == 0;
  if (ok && options.error == OutputMode::kCapture) ok = pipe2(err, O_CLOEXEC) == 0;
  if (!ok) {
    int saved = errno;
    closePipes();
    return fail(errorFromErrno(saved));
  }
  // -2 stands for /dev/null and own keeps the parent's stream; a kDescriptor of -1 leaves the
  // child's descriptor untouched.
  auto childFd = [](OutputMode mode, int captured, int given, int own) {
    switch (mode) {
      case OutputMode::kCapture: return captured;
      case OutputMode::kDescriptor: return given;
      case OutputMode::kNull: return -2;
      default: return own;
    }
  };
  // Text input reads from the in pipe, kInherit uses descriptor 0 and any other mode gets
  // /dev/null.
  int childIn = options.input == InputMode::kText ? in[0]
                : options.input == InputMode::kInherit ? 0 : -2;
  int childOut = childFd(options.output, out[1], options.outputDescriptor, 1);
  int childErr = childFd(options.error, err[1], options.errorDescriptor, 2);
  const char* folder = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  pid_t pid = fork();
  if (pid < 0) {
    int saved = errno;
    closePipes();
    return fail(errorFromErrno(saved));
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls from here on.
    int report = status[1];
    // die hands the exact errno value to the parent through the status pipe, then exits with 127.
    auto die = [report](int code) {
      ssize_t ignored = write(report, &code, sizeof code);
      (void)ignored;
      _exit(127);
    };
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) die(errno);
    // Lift every source above 2 first, so that dup2 onto 0..2 cannot clobber
    // a source that itself sits at 0..2.
    int sources[3] = {childIn, childOut, childErr};
    for (int& s : sources) {
      // A -2 source is replaced only now, once /dev/null is open in the child.
      if (s == -2) s = devNull;
      if (s >= 0 && s <= 2) {
        // Once every source is above 2, dup2 never has equal source and target, a case that would
        // leave close-on-exec set on the target; dup2 clears it on 0..2.
        s = fcntl(s, F_DUPFD_CLOEXEC, 3);
        if (s < 0) die(errno);
      }
    }
    for (int target = 0; target < 3; ++target) {
      if (sources[target] < 0) continue;
      if (dup2(sources[target], target) < 0) die(errno);
    }
    // Also closes /dev/null and the lifted copies; report stays open until exec closes it.
    closeOthers(report);
    // A fresh program: no blocked signals and none ignored (an ignored
    // SIGTERM would survive exec and make the child unstoppable).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard;
    memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) sigaction(s, &standard, nullptr);
    }
    // The negative -ENOTDIR cannot collide with an errno from execve; the parent turns it into
    // ERROR_DIRECTORY.
    if (folder && chdir(folder) != 0) die(-ENOTDIR);
    execve(program.c_str(), argv.data(), environ);
    // ENOEXEC means the kernel did not accept the file's format; without a #! line it is run by
    // /bin/sh as a script.
    if (errno == ENOEXEC && !shebang) execve(shellArgv[0], shellArgv.data(), environ);
    die(errno);
  }

  // The parent drops its copies of the child's ends, so the status read ends at exec and captured
  // pipes reach end of file when the child exits.
  closeFd(status[1]);
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  int childError = 0;
  ssize_t n;
  // A full int means the child failed before or in exec; zero bytes means exec succeeded.
  do {
    n = read(status[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  closeFd(status[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    int raw;
    // The failed child is reaped so that it does not linger as a zombie.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    closePipes();
    return fail(childError == -ENOTDIR ? ERROR_DIRECTORY : errorFromErrno(childError));
  }
  _pid = pid;
  _ended = false;
  // With a pidfd, wait can sleep in poll until exit; when pidfd_open fails, _pidfd stays negative
  // and wait takes short naps instead.
  _pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (_pidfd >= 0) fcntl(_pidfd, F_SETFD, FD_CLOEXEC);
  _inputFd = in[1];
  _outputFd = out[0];
  _errorFd = err[0];
  _input = options.inputText;
  // Non-blocking, so a write in drain returns EAGAIN rather than stalling when the pipe is full.
  if (_inputFd >= 0) fcntl(_inputFd, F_SETFL, O_NONBLOCK);
  return true;
}

// Runs until the input is fully written and both outputs reach end of file, polling only
// descriptors still open; each read of up to kChunkSize bytes goes to onOutput or onError, and an
// empty sink drops it.
void ChildProcess::drain(const ChunkSink& onOutput, const ChunkSink& onError) {
  size_t fed = 0;
  // With no input text the pipe is closed at once, so the child sees end of data right away.
  if (_inputFd >= 0 && _input.empty()) closeFd(_inputFd);
  char buffer[kChunkSize];
  while (_inputFd >= 0 || _outputFd >= 0 || _errorFd >= 0) {
    struct pollfd fds[3];
    int count = 0;
    int* owners[3];
    for (int* fd : {&_inputFd, &_outputFd, &_errorFd}) {
      if (*fd < 0) continue;
      fds[count].fd = *fd;
      // owners maps each poll slot back to the member, so closeFd can reset that member directly.
      fds[count].events = fd == &_inputFd ? POLLOUT : POLLIN;
      fds[count].revents = 0;
      owners[count++] = fd;
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      // A poll error other than an interruption ends drain with the remaining descriptors still
      // open.
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      int* fd = owners[i];
      if (fd == &_inputFd) {
        ssize_t n = writeNoSigpipe(*fd, _input.data() + fed, _input.size() - fed);
        if (n > 0) fed += static_cast<size_t>(n);
        // The input closes after its last byte or on a hard error such as EPIPE once the child
        // closed its end; EAGAIN waits for the next POLLOUT.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == _input.size()) closeFd(*fd);
        continue;
      }
      ssize_t n = read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        const ChunkSink& sink = fd == &_outputFd ? onOutput : onError;
        if (sink) sink(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(*fd);
      }
    }
  }
}

// Without block, waitpid returns 0 while the child runs, and reap returns false.
bool ChildProcess::reap(bool block) {
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(_pid, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == _pid) {
    _status = decodeStatus(raw);
    _ended = true;
    closeFd(_pidfd);
    return true;
  }
  if (r < 0) {
    // Reaped elsewhere (a SIGCHLD handler that waits for everything).
    _ended = true;
    closeFd(_pidfd);
    return true;
  }
  return false;
}

// True once the child has ended, false on timeout or when no child was started. A finite wait
// alternates a non-blocking reap with a sleep: poll on the pidfd, which wakes at exit, or naps of
// at most 10 ms. Example without a pidfd: 25 ms checks at about 0, 10, 20 and 25 ms, then returns
// false.
bool ChildProcess::wait(DWORD milliseconds) {
  if (_pid <= 0) return false;
  if (_ended) return true;
  // Input not fed through drain() ends here, so the child sees end of data.
  closeFd(_inputFd);
  if (milliseconds == INFINITE) return reap(true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (reap(false)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (_pidfd >= 0) {
      struct pollfd p = {_pidfd, POLLIN, 0};
      // A failing poll other than EINTR is replaced by a short nap so the loop does not spin.
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
}

// Both signal only a child that running() reports alive; its exit is collected later by wait or
// reap.
bool ChildProcess::terminate() { return running() && ::kill(_pid, SIGTERM) == 0; }

bool ChildProcess::kill() { return running() && ::kill(_pid, SIGKILL) == 0; }

}  // namespace win
