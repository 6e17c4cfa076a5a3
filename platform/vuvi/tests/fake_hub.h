// A hub that tests control: it receives requests on a loopback UDP port,
// decodes them with a coder of its own (written from the field layout, not
// from the library's), and answers from a second socket, as the real hub's
// reply endpoint does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakehub {

// One decoded field: a big-endian 2-byte code, a tag byte and the raw value bytes.
struct Field {
  uint16_t code = 0;
  char tag = 0;
  std::string value;

  // Reads the value as a little-endian 16-bit integer, so bytes FE FF give -2; any value that is
  // not exactly 2 bytes reads as 0.
  int16_t i16() const {
    const auto* u = reinterpret_cast<const unsigned char*>(value.data());
    return value.size() == 2 ? static_cast<int16_t>(u[0] | (u[1] << 8)) : 0;
  }
  // The same for 4 bytes: 04 03 02 01 gives 0x01020304, and other sizes read as 0.
  int32_t i32() const {
    const auto* u = reinterpret_cast<const unsigned char*>(value.data());
    return value.size() == 4 ? static_cast<int32_t>(uint32_t(u[0]) | (uint32_t(u[1]) << 8) |
                                                    (uint32_t(u[2]) << 16) |
                                                    (uint32_t(u[3]) << 24))
                             : 0;
  }
};

// A decoded message. `complete` is false when the bytes do not parse as an
// envelope and whole fields.
struct Message {
  std::string bytes;
  // The big-endian value of the first four bytes; it stays 0 when the datagram is shorter.
  uint32_t announced = 0;
  std::vector<Field> fields;
  bool complete = false;
  // The sender's address, set by the hub thread and used by reply() to answer it.
  sockaddr_in from{};

  // The type is the 16-bit value of a leading field with code 16; anything else gives 0.
  uint16_t requestType() const {
    return !fields.empty() && fields[0].code == 16 ? static_cast<uint16_t>(fields[0].i16()) : 0;
  }
  std::vector<uint16_t> codes() const {
    std::vector<uint16_t> c;
    for (const auto& f : fields) c.push_back(f.code);
    return c;
  }
};

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Decodes as far as it can: on a short datagram, a wrong announced length, a truncated field
// header or a value running past the end, it returns the fields parsed so far with complete false.
inline Message decode(const std::string& bytes) {
  Message m;
  m.bytes = bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 4) return m;
  m.announced = be32(p);
  // The announced length counts its own four bytes, so "\0\0\0\x40xx" (announcing 64 but holding
  // 6) stops here with no fields.
  if (m.announced != bytes.size()) return m;
  size_t pos = 4;
  while (pos < bytes.size()) {
    // Every field needs a 7-byte header: 2 bytes of code, 1 of tag and 4 of length.
    if (bytes.size() - pos < 7) return m;
    Field f;
    f.code = static_cast<uint16_t>((p[pos] << 8) | p[pos + 1]);
    f.tag = static_cast<char>(p[pos + 2]);
    uint32_t len = be32(p + pos + 3);
    pos += 7;
    // Compared against the remaining bytes rather than pos + len, so a huge length cannot wrap
    // around.
    if (len > bytes.size() - pos) return m;
    f.value = bytes.substr(pos, len);
    pos += len;
    m.fields.push_back(f);
  }
  m.complete = true;
  return m;
}

// Builds a message: the 4-byte length, then fields as added.
class Builder {
 public:
  // Writes the layout decode() reads: big-endian code, tag, 4-byte big-endian length, then the
  // value.
  Builder& raw(uint16_t code, char tag, const std::string& value) {
    _body.push_back(static_cast<char>(code >> 8));
    _body.push_back(static_cast<char>(code & 0xFF));
    _body.push_back(tag);
    uint32_t n = static_cast<uint32_t>(value.size());
    for (int shift = 24; shift >= 0; shift -= 8) _body.push_back(static_cast<char>((n >> shift) & 0xFF));
    _body += value;
    return *this;
  }
  Builder& text(uint16_t code, const std::string& s) { return raw(code, 'T', s); }
  // Integers go into the value little-endian and are tagged 'I', matching Field::i16 and i32.
  Builder& i16(uint16_t code, int16_t v) {
    std::string s;
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    return raw(code, 'I', s);
  }
  Builder& i32(uint16_t code, int32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return raw(code, 'I', s);
  }
  // Prefixes the total size, prefix included, so a single i32 field makes 4 + 7 + 4 = 15.
  std::string bytes() const {
    std::string out(4, '\0');
    uint32_t n = static_cast<uint32_t>(_body.size() + 4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    return out + _body;
  }

 private:
  std::string _body;
};

// The port stays 0, so bind picks a free one; the result is -1 when the socket cannot be made or
// bound.
inline int openUdp(const char* address) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

inline uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

class FakeHub {
 public:
  // Called on the hub's thread for every request; may answer with reply().
  using Handler = std::function<void(FakeHub&, const Message&)>;

  // Replies go out from a second socket, so they come from a different port than the one requests
  // reach; the pipe is run()'s stop signal, and the thread starts only after every descriptor
  // exists.
  FakeHub() {
    _requestFd = openUdp("127.0.0.1");
    _replyFd = openUdp("127.0.0.1");
    if (pipe(_stop) != 0) _stop[0] = _stop[1] = -1;
    _thread = std::thread([this] { run(); });
  }
  // The byte wakes poll() in run(), which then returns; joining before closing keeps the thread
  // away from closed descriptors.
  ~FakeHub() {
    char b = 1;
    ssize_t rc = write(_stop[1], &b, 1);
    (void)rc;
    _thread.join();
    close(_requestFd);
    close(_replyFd);
    close(_stop[0]);
    close(_stop[1]);
  }

  bool ok() const { return _requestFd >= 0 && _replyFd >= 0; }
  uint16_t port() const { return portOf(_requestFd); }

  // Locked because run() copies the handler under the same mutex.
  void setHandler(Handler h) {
    std::lock_guard<std::mutex> lock(_mutex);
    _handler = std::move(h);
  }

  // Answers the sender of `request` from the reply socket.
  void reply(const Message& request, const std::string& bytes) { sendTo(request.from, bytes); }
  void sendTo(const sockaddr_in& to, const std::string& bytes) {
    sendto(_replyFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }

  // The next request received, waiting at most `ms`; false when none came.
  bool next(Message* out, int ms = 2000) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !_queue.empty(); }))
      return false;
    *out = _queue.front();
    _queue.pop_front();
    return true;
  }

  size_t pending() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
  }

 private:
  // One thread serves every request in turn, so a slow handler delays the next receive; a readable
  // stop pipe ends the loop even while requests are waiting.
  void run() {
    // The buffer is large enough for any UDP datagram, so none is cut short.
    std::vector<char> buf(65536);
    for (;;) {
      pollfd fds[2] = {{_requestFd, POLLIN, 0}, {_stop[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      sockaddr_in from{};
      socklen_t n = sizeof(from);
      ssize_t got = recvfrom(_requestFd, buf.data(), buf.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) continue;
      Message m = decode(std::string(buf.data(), static_cast<size_t>(got)));
      m.from = from;
      // Recorded before it is answered: once a caller has its reply, the
      // test sees the request.
      Handler h;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        // The handler is copied under the lock and called outside it, so it can call setHandler()
        // or reply() without deadlocking.
        h = _handler;
        _queue.push_back(m);
      }
      _cond.notify_all();
      if (h) h(*this, m);
    }
  }

  int _requestFd = -1;
  int _replyFd = -1;
  int _stop[2] = {-1, -1};
  std::mutex _mutex;
  std::condition_variable _cond;
  std::deque<Message> _queue;
  Handler _handler;
  std::thread _thread;
};

inline std::string statusReply(int32_t status) { return Builder().i32(17, status).bytes(); }

}  // namespace fakehub
