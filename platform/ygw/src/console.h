// The framework's line console on a loopback TCP port.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// Accepts connections on 127.0.0.1 and answers their lines, one thread per
// connection (at most kMaxConnections at once).
class Console {
 public:
  // `shutdown` ends the framework; a connection calls it, on its own thread,
  // after it has answered SHUTDOWN.
  explicit Console(std::function<void()> shutdown) : _shutdown(std::move(shutdown)) {}
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Listens on `port` (0: any free port). False when it cannot.
  bool start(int port);
  // Closes the listener and every connection and joins their threads.
  void stop();
  // The bound port, 0 when not listening.
  int port() const { return _port; }

  static constexpr int kMaxConnections = 16;

 private:
  void acceptLoop();
  void serve(int fd);

  const std::function<void()> _shutdown;
  int _listenFd = -1;
  int _port = 0;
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
