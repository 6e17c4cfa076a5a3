// The framework's line console on a loopback TCP port.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace ygw {

// "text" in double quotes with \" \\ \t \n \r escaped.
std::string quoteConsoleValue(const std::string& text);
// A text column's value for a ROW line: trailing blanks and zeros removed,
// tab, line ends and backslash escaped.
std::string escapeRowText(const char* text, size_t length);

// Runs one command line; the answer's lines each end in '\n' and the last is
// "OK ..." or "ERR <text>". *shutdown is set when the command asks the
// framework to end (the caller answers first, then shuts the framework down).
std::string executeConsoleLine(const std::string& line, bool* shutdown);

// True when `line` is "AUTH <token>" with the given token. The time it takes
// does not depend on where the texts differ.
bool consoleAuthLine(const std::string& line, const std::string& token);

// Accepts connections on 127.0.0.1 and answers their lines, one thread per
// authorised connection (at most kMaxConnections at once). A connection's
// first line must be "AUTH <token>", the token being the one written to the
// token file at start; any other first line is answered "ERR not
// authorised" and the connection closed. Until then a connection is only
// read by the acceptor: at most kMaxPending wait at once (the oldest gives
// way to a newer one), each for the authorisation time-out, so connections
// that never authorise cannot keep an operator out.
class Console {
 public:
  // `shutdown` ends the framework; a connection calls it, on its own thread,
  // after it has answered SHUTDOWN.
  explicit Console(std::function<void()> shutdown) : _shutdown(std::move(shutdown)) {}
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes a fresh token to `tokenFile` (an absolute path; created, mode
  // 0600, never through a link), locked until the stop, then listens on
  // `port` (0: any free port). A file at the path is replaced only when it
  // was left by an agent that ended without stopping (a regular file of
  // this user, not locked). False, with no file of its own left, when it
  // cannot.
  bool start(int port, const std::string& tokenFile);
  // Closes the listener and every connection, joins their threads and
  // removes the token file when it is still the one written at start.
  void stop();
  // The bound port, 0 when not listening.
  int port() const { return _port; }

  static constexpr int kMaxConnections = 16;
  static constexpr int kMaxPending = 64;
  // Seconds a connection has for its AUTH line (YGW_CONSOLE_AUTH_SECONDS).
  static constexpr int kDefaultAuthSeconds = 5;

 private:
  struct Pending;
  void acceptLoop();
  // Takes an authorised connection into a serving thread, or refuses it
  // when kMaxConnections are served. `rest`: what followed the AUTH line.
  void admit(int fd, std::string rest);
  void serve(int fd, std::string buffer);
  bool writeToken(const std::string& path);
  void removeToken();

  const std::function<void()> _shutdown;
  int _listenFd = -1;
  int _port = 0;
  int _authSeconds = kDefaultAuthSeconds;  // set by start, then read by the acceptor
  std::string _token;  // hex; set before the acceptor starts, then only read
  std::string _tokenFile;
  int _tokenFd = -1;  // open, holding the token file's lock, until the stop
  dev_t _tokenDev = 0;
  ino_t _tokenIno = 0;
  std::atomic<bool> _stopping{false};
  std::thread _acceptor;
  struct Connection {
    std::thread thread;
    int fd;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked();

  std::mutex _mu;  // guards _connections
  std::vector<Connection> _connections;
};

}  // namespace ygw
