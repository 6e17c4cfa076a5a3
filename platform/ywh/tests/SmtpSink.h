// A loopback SMTP server for tests: accepts one connection at a time on a
// free port of 127.0.0.1, records every mail it accepts, and can refuse one
// command, stay silent (for time-outs) or drop the connection after its
// greeting.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ywhtest {

// One message as the sink recorded it, from MAIL up to the end of DATA.
struct Mail {
  std::string from;                 // MAIL FROM argument, brackets kept
  std::vector<std::string> rcpts;   // RCPT TO arguments
  std::string data;                 // the message, dots unstuffed, CRLF kept

  // The value of the first header `name` ("Subject"), or "".
  std::string header(const std::string& name) const {
    // Only the text before the first blank line is searched; with none, substr takes the whole
    // message. The CRLF put in front lets the first header match the "\r\nName: " key, and
    // matching only at line starts keeps "X-Subject" from matching "Subject". The value stops at
    // the next CRLF, so a folded continuation line is left out.
    size_t end = data.find("\r\n\r\n");
    std::string head = "\r\n" + data.substr(0, end);
    std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "";
    size_t b = at + key.size();
    return head.substr(b, head.find("\r\n", b) - b);
  }
  // The decoded body of the MIME part whose headers hold `marker` (as
  // `filename="out.xml"` or `text/plain`); "" when there is none.
  std::string part(const std::string& marker) const {
    // The first place the marker occurs picks the part. Its headers run from the last "\r\n--"
    // boundary line before the marker to the next blank line, and its body runs to the next
    // "\r\n--". The decoder is chosen by finding "base64" or "quoted-printable" anywhere in those
    // headers.
    size_t at = data.find(marker);
    if (at == std::string::npos) return "";
    size_t headEnd = data.find("\r\n\r\n", at);
    size_t headStart = data.rfind("\r\n--", at);
    std::string head = data.substr(headStart, headEnd - headStart);
    size_t bodyStart = headEnd + 4;
    size_t bodyEnd = data.find("\r\n--", bodyStart);
    std::string body = data.substr(bodyStart, bodyEnd - bodyStart);
    if (head.find("base64") != std::string::npos) return base64(body);
    if (head.find("quoted-printable") != std::string::npos) return quotedPrintable(body);
    return body;
  }
  // Six bits are added for each alphabet character, and a byte comes out whenever eight or more
  // are pending; '=', CR, LF and all other characters are skipped. Four characters give 24 bits,
  // which is three bytes. At most 13 bits are ever pending, so the 24-bit mask drops only bits
  // already emitted.
  static std::string base64(const std::string& text) {
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
      int d;
      if (c >= 'A' && c <= 'Z') d = c - 'A';
      else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
      else if (c >= '0' && c <= '9') d = c - '0' + 52;
      else if (c == '+') d = 62;
      else if (c == '/') d = 63;
      else continue;
      value = ((value << 6) | static_cast<unsigned>(d)) & 0xffffffu;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((value >> bits) & 0xff);
      }
    }
    return out;
  }
  // "=\r\n" is a soft break and is dropped, "=XY" becomes the byte with hex value XY, and every
  // other character is copied as is. An '=' with fewer than two characters after it is copied
  // unchanged.
  static std::string quotedPrintable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '=' && i + 2 < text.size() + 1) {
        if (text.compare(i, 3, "=\r\n") == 0) { i += 2; continue; }
        if (i + 2 < text.size()) {
          // For example "=3D" gives stoi("3D", 16) = 61, which is '='.
          out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
          continue;
        }
      }
      out += text[i];
    }
    return out;
  }
};

// One background thread accepts connections and serves them one after another, so a second client
// waits in the listen backlog until the first session ends.
class SmtpSink {
 public:
  // kSilent reads everything and never answers, not even with a greeting; kDropAfterGreeting sends
  // the 220 greeting and then closes.
  enum Mode { kNormal, kSilent, kDropAfterGreeting };

  SmtpSink() {
    // sin_port stays 0 from the zero initialisation, so bind takes a free port chosen by the
    // system and getsockname reads it back.
    _listen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(_listen, 8);
    socklen_t len = sizeof addr;
    getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    // The thread starts last, once the socket is bound and listening and _port is known.
    _thread = std::thread([this] { run(); });
  }
  ~SmtpSink() {
    // run and readLine look at _stop at least every 20 ms, so join returns soon even in the middle
    // of a session.
    _stop = true;
    _thread.join();
    close(_listen);
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return _port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
  // Answers the command beginning `verb` ("RCPT", "DATA", "MAIL", "EHLO",
  // or "." for the end of the data) with `reply` instead of accepting it.
  void refuse(const std::string& verb, const std::string& reply) {
    // Only one refusal is held, and a later call replaces it. The verb is compared with the
    // upper-cased first four characters of each command, so it must be given in upper case;
    // refusal adds the CRLF to the reply.
    std::lock_guard<std::mutex> hold(_mu);
    _refuseVerb = verb;
    _refuseReply = reply;
  }
  // serve reads the mode once, when a connection starts, so a change takes effect from the next
  // connection.
  void setMode(Mode mode) { _mode = mode; }

  // Raised when a connection is accepted, before any reply, so a connection counts even when the
  // client sends nothing.
  int connections() const { return _connections; }
  std::vector<Mail> mails() {
    std::lock_guard<std::mutex> hold(_mu);
    return _mails;
  }
  // Waits at most 10 s for `count` mails; the mails then received.
  std::vector<Mail> waitForMails(size_t count) {
    std::unique_lock<std::mutex> hold(_mu);
    _cv.wait_for(hold, std::chrono::seconds(10), [&] { return _mails.size() >= count; });
    return _mails;
  }

 private:
  void run() {
    while (!_stop) {
      pollfd p{_listen, POLLIN, 0};
      // The 20 ms poll keeps the loop checking _stop; each client is served to the end and closed
      // before the next accept.
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(_listen, nullptr, nullptr);
      if (fd < 0) continue;
      ++_connections;
      serve(fd);
      close(fd);
    }
  }

  // Gives the next CRLF-ended line without its CRLF and keeps any extra bytes in buffer for the
  // next call. A bare LF does not end a line. Returns false when the peer closes, recv fails or
  // _stop is set.
  bool readLine(int fd, std::string* buffer, std::string* line) {
    for (;;) {
      size_t at = buffer->find("\r\n");
      if (at != std::string::npos) {
        *line = buffer->substr(0, at);
        buffer->erase(0, at + 2);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 20);
      // _stop is checked before any pending input is read, so a stop wins over waiting data.
      if (_stop) return false;
      if (r <= 0) continue;
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer->append(chunk, static_cast<size_t>(n));
    }
  }
  // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE in the test process; the
  // result is ignored.
  void send(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // The refusal for `verb`, or "".
  std::string refusal(const std::string& verb) {
    std::lock_guard<std::mutex> hold(_mu);
    // An empty refuse verb matches nothing, so no command is refused until refuse is called.
    return !_refuseVerb.empty() && verb == _refuseVerb ? _refuseReply + "\r\n" : "";
  }

  void serve(int fd) {
    std::string buffer, line;
    if (_mode == kSilent) {
      // The sink answers nothing and reads until the client closes or the sink stops, which is
      // what makes a client time out.
      while (!_stop && readLine(fd, &buffer, &line)) {
      }
      return;
    }
    send(fd, "220 sink ESMTP ready\r\n");
    if (_mode == kDropAfterGreeting) return;
    Mail mail;
    while (readLine(fd, &buffer, &line)) {
      // The verb is the first four characters, so "mail from:" gives "MAIL"; a shorter line gives
      // a shorter verb.
      std::string verb = line.substr(0, 4);
      for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      std::string no = refusal(verb);
      // A refused command changes no session state: a refused MAIL keeps the previous mail, and a
      // refused DATA does not start reading data.
      if (!no.empty()) {
        send(fd, no);
        continue;
      }
      if (verb == "EHLO") {
        send(fd, "250-sink\r\n250 8BITMIME\r\n");
      } else if (verb == "HELO" || verb == "RSET" || verb == "NOOP") {
        send(fd, "250 OK\r\n");
      } else if (verb == "MAIL") {
        // Each MAIL starts a fresh mail. The sender is everything after the first colon, brackets
        // and any parameters included; with no colon, npos + 1 wraps to 0 and the whole line is
        // kept.
        mail = Mail();
        mail.from = line.substr(line.find(':') + 1);
        send(fd, "250 OK\r\n");
      } else if (verb == "RCPT") {
        mail.rcpts.push_back(line.substr(line.find(':') + 1));
        send(fd, "250 OK\r\n");
      } else if (verb == "DATA") {
        send(fd, "354 go ahead\r\n");
        std::string data;
        while (readLine(fd, &buffer, &line) && line != ".") {
          // Dot-unstuffing: a line ".." arrives as ".", and a line holding only "." ends the data.
          if (!line.empty() && line[0] == '.') line.erase(0, 1);
          data += line + "\r\n";
        }
        // The "." refusal is checked only here, after the whole message has been read, and a
        // refused message is not recorded.
        std::string end = refusal(".");
        if (!end.empty()) {
          send(fd, end);
          continue;
        }
        mail.data = data;
        {
          std::lock_guard<std::mutex> hold(_mu);
          _mails.push_back(mail);
        }
        // Called after the lock is released; it wakes any waitForMails caller.
        _cv.notify_all();
        send(fd, "250 queued\r\n");
      } else if (verb == "QUIT") {
        send(fd, "221 bye\r\n");
        return;
      } else {
        send(fd, "502 not implemented\r\n");
      }
    }
  }

  int _listen = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<Mode> _mode{kNormal};
  std::atomic<int> _connections{0};
  std::mutex _mu;
  std::condition_variable _cv;
  std::string _refuseVerb, _refuseReply;
  std::vector<Mail> _mails;
  std::thread _thread;
};

}  // namespace ywhtest
