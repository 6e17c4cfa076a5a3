// The HTTP entity server on libmicrohttpd: one daemon shared by every server,
// a thread per connection, requests routed by service name.
//
// Lock order: g_lifecycle (New/Delete), then g_registry, then a server's
// state mutex. A server's request mutex is taken by a connection thread (or
// its session sweeper) holding no other lock and is held around the
// call-backs only; inside it the root's session mutex may be taken. A root's
// queue mutex is never held while another lock is taken.
//
// A server made by YWE1_New is a root; the services it registers are servers
// of their own for routing, but share the root's request mutex and sessions
// and are deleted with it.
#include "ywe1.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connection_share.h"
#include "entity_types.h"
#include "header.h"
#include "peer_user.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ywe", "06.10");

namespace {

const unsigned kDefaultIdleSeconds = 60;
const unsigned kDefaultMaxConnections = 4096;
// Descriptors kept beside the connections' for the listening socket, the
// callers' own files, traces and databases.
const rlim_t kReservedDescriptors = 64;
// Descriptors a connection may hold: its socket and a file it sends.
const rlim_t kDescriptorsPerConnection = 2;
// Connections libmicrohttpd may hold beyond the bound: those taken for a
// newcomer until their threads have closed them. A taken one is silent and
// holds its socket only, which the reserved descriptors leave room for.
const unsigned kTakenInFlight = 16;
const uint64_t kDefaultMaxEntity = 16u * 1024 * 1024;
const char kSessionCookie[] = "YWE1SESSION";
// How often a root with sessions looks for idle ones.
const std::chrono::milliseconds kSweepInterval(200);

struct Session {
  void* data;
  time_t lastUsed;  // QKV1_GetTime
};

struct Job;

struct Server {
  std::string name;  // lower case
  YWE1_Service service = nullptr;
  void* userData = nullptr;
  std::string publishedName;
  std::string title;
  bool hasTitle = false;

  std::mutex requestMutex;  // one call-back at a time
  // Root only: requests waiting for the thread that runs the call-backs
  // (see dispatch), guarded by queueMutex.
  std::mutex queueMutex;
  std::deque<Job*> queue;
  bool combining = false;
  std::mutex stateMutex;    // guards the fields below
  std::condition_variable stateChanged;
  bool deleted = false;
  bool listening = false;
  int users = 0;  // connection threads that routed here and are not done

  Server* root = nullptr;           // the YWE1_New server; itself for a root
  std::vector<Server*> registered;  // root only: its YWE1_Register services
  // Root only: sessions, guarded by sessionMutex.
  int sessionTimeout = 0;  // seconds; 0 keeps none
  YWE1_DropSession drop = nullptr;
  std::mutex sessionMutex;
  std::map<unsigned long, Session> sessions;
  // Root only: the sweeper thread of idle sessions, stopped by stopSweep.
  std::thread sweeper;
  std::mutex sweepMutex;
  std::condition_variable sweepWake;
  bool stopSweep = false;
};

// A request handed to the root's queue; it lives on its connection thread.
struct Job {
  Server* server = nullptr;
  YWE1_Request* request = nullptr;
  bool served = false;
  bool done = false;             // guarded by the root's queueMutex
  std::condition_variable wake;  // with the root's queueMutex
};

std::mutex g_lifecycle;
std::mutex g_registry;
std::vector<Server*> g_servers;  // creation order; guarded by g_registry
MHD_Daemon* g_daemon = nullptr;  // guarded by g_lifecycle
int g_port = 0;                  // guarded by g_registry
uint64_t g_maxEntity = kDefaultMaxEntity;
// The connection bound shared per local user, while the daemon runs (the
// call-backs get it as their argument). g_connections is held around each admission and each close, so that a
// taken connection's socket is shut down while it is still that one's.
ywe::ConnectionShare* g_share = nullptr;  // guarded by g_lifecycle
std::mutex g_connections;

std::string lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isServer(void* handle) {
  return std::find(g_servers.begin(), g_servers.end(), static_cast<Server*>(handle)) != g_servers.end();
}

}  // namespace

// One request: what the connection thread read, and the buffered response.
struct YWE1_Request {
  std::string uri;  // raw, as received
  std::string method;
  std::string version;
  std::string path;  // decoded
  std::string query;
  std::string client;
  std::string body;
  bool started = false;
  bool tooLarge = false;
  bool answered = false;

  void* userData = nullptr;
  bool entityOpen = false;
  size_t readOffset = 0;
  bool responded = false;
  uint32_t status = 0;
  std::string lastModified;
  bool noCache = false;
  int entityType = 0;
  std::string out;
  // The file the entity ends with (YWE1_PutFile), owned until handed to the
  // library's response; -1 when none.
  int fileFd = -1;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  bool hasFile = false;
  uint32_t activity = 0;

  std::deque<YWE1_Header> headers;  // received order; a deque keeps addresses
  std::string contentType;          // of the request
  std::string sessionCookie;        // the value of its session cookie
  bool marked = false;              // a method not served
  Server* server = nullptr;         // during the call-back
  void* sessionData = nullptr;
  bool hasSession = false;
  std::string setCookie;            // sent with the response

  YWE1_Request() = default;
  YWE1_Request(const YWE1_Request&) = delete;
  YWE1_Request& operator=(const YWE1_Request&) = delete;
  ~YWE1_Request() {
    if (fileFd >= 0) ::close(fileFd);
  }
};

namespace {

unsigned httpStatus(uint32_t status) {
  switch (status) {
    case YWE1_OK: return MHD_HTTP_OK;
    case YWE1_STATUS_BAD_REQUEST: return MHD_HTTP_BAD_REQUEST;
    case YWE1_STATUS_UNAUTHORIZED: return MHD_HTTP_UNAUTHORIZED;
    case YWE1_STATUS_UNAVAILABLE: return MHD_HTTP_SERVICE_UNAVAILABLE;
    case YWE1_STATUS_NOT_IMPLEMENTED: return MHD_HTTP_NOT_IMPLEMENTED;
    default: return MHD_HTTP_INTERNAL_SERVER_ERROR;
  }
}

// The Content-Type of the response.
const char* contentType(const YWE1_Request* r) {
  if (r->entityType == YWE1_ENTITY_AS_REQUEST)
    return r->contentType.empty() ? nullptr : r->contentType.c_str();
  return ywe_internal::contentType(r->entityType);
}

// Drops the root's sessions that idled out (all of them with `all`) and
// hands their data to the drop call-back.
// REQUIRES: root->requestMutex.
void dropSessions(Server* root, bool all) {
  QTR1_FUNCTION("dropSessions");
  std::vector<void*> dropped;
  {
    std::lock_guard<std::mutex> hold(root->sessionMutex);
    time_t now = QKV1_GetTime();
    for (auto at = root->sessions.begin(); at != root->sessions.end();) {
      if (all || now - at->second.lastUsed >= root->sessionTimeout) {
        QTR1_TRACE_IF(QTR1_FLOW, "session %lX of %s dropped", at->first, root->name.c_str());
        dropped.push_back(at->second.data);
        at = root->sessions.erase(at);
      } else {
        ++at;
      }
    }
  }
  if (root->drop != nullptr)
    for (void* data : dropped) root->drop(data);
}

void sweepSessions(Server* root) {
  std::unique_lock<std::mutex> sleep(root->sweepMutex);
  while (!root->stopSweep) {
    root->sweepWake.wait_for(sleep, kSweepInterval);
    if (root->stopSweep) break;
    sleep.unlock();
    {
      std::lock_guard<std::mutex> one(root->requestMutex);
      dropSessions(root, false);
    }
    sleep.lock();
  }
}

// Finds the session the request's cookie names; one that idled out is
// dropped instead. REQUIRES: root->requestMutex.
void findSession(Server* root, YWE1_Request* r) {
  if (root->sessionTimeout <= 0 || r->sessionCookie.empty()) return;
  char* end = nullptr;
  unsigned long id = strtoul(r->sessionCookie.c_str(), &end, 16);
  if (end == nullptr || *end != '\0' || id == 0) return;
  void* expired = nullptr;
  bool gone = false;
  {
    std::lock_guard<std::mutex> hold(root->sessionMutex);
    auto at = root->sessions.find(id);
    if (at == root->sessions.end()) return;
    time_t now = QKV1_GetTime();
    if (now - at->second.lastUsed >= root->sessionTimeout) {
      expired = at->second.data;
      gone = true;
      root->sessions.erase(at);
    } else {
      at->second.lastUsed = now;
      r->sessionData = at->second.data;
      r->hasSession = true;
    }
  }
  if (gone && root->drop != nullptr) root->drop(expired);
}

MHD_Result queueText(MHD_Connection* connection, unsigned status, const char* text) {
  MHD_Response* response =
      MHD_create_response_from_buffer(strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
  MHD_Result rc = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return rc;
}

// The server whose name is a segment of `path`, else the first; its user
// count raised. None when no server exists.
Server* route(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_registry);
  if (g_servers.empty()) return nullptr;
  Server* found = nullptr;
  size_t at = 0;
  while (found == nullptr && at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string segment = lower(path.substr(at, end - at).c_str());
    if (!segment.empty())
      for (Server* s : g_servers)
        if (s->name == segment) {
          found = s;
          break;
        }
    at = end + 1;
  }
  if (found == nullptr) found = g_servers.front();
  std::lock_guard<std::mutex> state(found->stateMutex);
  ++found->users;
  return found;
}

void leave(Server* s) {
  std::lock_guard<std::mutex> state(s->stateMutex);
  --s->users;
  // Only a delete waits for the users to go; waking Listen for every request
  // would cost it a needless switch.
  if (s->deleted) s->stateChanged.notify_all();
}

std::string clientText(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "";
  char host[INET6_ADDRSTRLEN] = "";
  unsigned port = 0;
  if (info->client_addr->sa_family == AF_INET) {
    // Dotted quad by hand: inet_ntop formats it through sprintf, a cost on
    // every request.
    auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    const auto* octet = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    std::string text;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(octet[i]);
    }
    return text + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (info->client_addr->sa_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof(host));
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Runs one queued request's call-back under the root's request mutex.
void runJob(Job* j) {
  QTR1_FUNCTION("dispatch");
  Server* s = j->server;
  YWE1_Request* r = j->request;
  std::lock_guard<std::mutex> one(s->root->requestMutex);
  bool deleted;
  {
    std::lock_guard<std::mutex> state(s->stateMutex);
    deleted = s->deleted;
  }
  if (deleted) return;
  r->userData = s->userData;
  r->server = s;
  findSession(s->root, r);
  int rc = s->service(r);
  r->server = nullptr;
  QTR1_TRACE_IF(QTR1_FLOW, "%s %s for %s: %d", r->method.c_str(), r->path.c_str(), s->name.c_str(), rc);
  j->served = true;
}

// Requests one turn of running call-backs takes at most, unless its own
// request comes later in the queue.
const int kCombineBatch = 32;

// Runs the call-back for `j`, one request of the root at a time. A thread
// that finds the root busy queues its request and sleeps; the thread
// running call-backs runs the queued ones too, in order, and wakes each
// owner once its answer is ready. So a queue of connections keeps one
// thread busy with the call-backs: on a thread that had slept waiting for a
// lock each call-back ran about one and a half times slower.
void combine(Job* j) {
  Server* root = j->server->root;
  std::unique_lock<std::mutex> q(root->queueMutex);
  root->queue.push_back(j);
  while (!j->done && root->combining) j->wake.wait(q);
  if (j->done) return;
  root->combining = true;
  int ran = 0;
  // Until its own request is done, and then up to the batch, so that its own
  // client is answered under a standing queue too.
  while (!root->queue.empty() && (!j->done || ran < kCombineBatch)) {
    Job* next = root->queue.front();
    root->queue.pop_front();
    q.unlock();
    runJob(next);
    q.lock();
    next->done = true;
    ++ran;
    if (next != j) next->wake.notify_one();
  }
  root->combining = false;
  // The owner of the next request takes over.
  if (!root->queue.empty()) root->queue.front()->wake.notify_one();
}

void freeBody(void* body) { delete static_cast<std::string*>(body); }

// Runs the call-back for a whole request and queues its buffered answer.
MHD_Result dispatch(MHD_Connection* connection, YWE1_Request* r) {
  QTR1_FUNCTION("dispatch");
  Server* s = route(r->path);
  if (s == nullptr) return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "No service");
  // A root outlives its registered services, so its queue is there.
  Job job;
  job.server = s;
  job.request = r;
  combine(&job);
  bool served = job.served;
  leave(s);
  if (!served) return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Service stopped");
  if (!r->responded) return queueText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "No response");
  MHD_Response* response = nullptr;
  if (r->hasFile) {
    // Sent from the file as the client reads: a slow reader costs no copy.
    response = MHD_create_response_from_fd_at_offset64(r->fileLength, r->fileFd, r->fileOffset);
    if (response == nullptr) return queueText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "File not sent");
    r->fileFd = -1;  // the response closes it
  } else {
    // The response takes the buffered body over rather than a copy of it.
    auto* body = new std::string(std::move(r->out));
    response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), &(*body)[0], &freeBody, body);
    if (response == nullptr) delete body;
  }
  if (response == nullptr) return MHD_NO;
  if (const char* type = contentType(r)) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (!r->setCookie.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_SET_COOKIE, r->setCookie.c_str());
  if (r->noCache) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  if (!r->lastModified.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, r->lastModified.c_str());
  MHD_Result rc = MHD_queue_response(connection, httpStatus(r->status), response);
  MHD_destroy_response(response);
  return rc;
}

int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int socketOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

// Admits a new connection within the bound shared per local user, or shuts
// it down; a connection taken for it is shut down, and its thread closes it.
void onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  QTR1_FUNCTION("onConnection");
  auto* share = static_cast<ywe::ConnectionShare*>(cls);
  std::lock_guard<std::mutex> guard(g_connections);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    share->closed(connection);
    return;
  }
  const int fd = socketOf(connection);
  uid_t user = ywe::ConnectionShare::kUnknownUser;
  if (fd < 0 || !ycs::connectedPeerUser(fd, &user)) user = ywe::ConnectionShare::kUnknownUser;
  const ywe::ConnectionShare::Decision d = share->admit(connection, user, monotonicMs());
  if (!d.admitted) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Connection bound %u reached: a connection of user %ld is refused", share->bound(),
                  user == ywe::ConnectionShare::kUnknownUser ? -1L : static_cast<long>(user));
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    return;
  }
  if (d.taken != nullptr) {
    const int taken = socketOf(static_cast<MHD_Connection*>(const_cast<void*>(d.taken)));
    QTR1_TRACE_IF(QTR1_DETAIL, "Connection bound %u reached: the longest silent connection of the user holding "
                  "the most is closed for one of user %ld", share->bound(),
                  user == ywe::ConnectionShare::kUnknownUser ? -1L : static_cast<long>(user));
    if (taken >= 0) shutdown(taken, SHUT_RDWR);
  }
}

void* onUri(void* cls, const char* uri, MHD_Connection* connection) {
  static_cast<ywe::ConnectionShare*>(cls)->requestStarted(connection);
  auto* r = new YWE1_Request;
  r->uri = uri != nullptr ? uri : "";
  return r;
}

void onCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  static_cast<ywe::ConnectionShare*>(cls)->requestEnded(connection, monotonicMs());
  delete static_cast<YWE1_Request*>(*context);
  *context = nullptr;
}

MHD_Result collectHeader(void* context, MHD_ValueKind, const char* name, const char* value) {
  auto* r = static_cast<YWE1_Request*>(context);
  YWE1_Header h;
  h.name = name != nullptr ? name : "";
  h.value = value != nullptr ? value : "";
  r->headers.push_back(std::move(h));
  return MHD_YES;
}

// The headers, content type, session cookie and mark of a new request.
void readHead(MHD_Connection* connection, YWE1_Request* r) {
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, r);
  for (size_t i = 0; i + 1 < r->headers.size(); ++i) r->headers[i].next = &r->headers[i + 1];
  const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  r->contentType = type != nullptr ? type : "";
  const char* cookie = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kSessionCookie);
  r->sessionCookie = cookie != nullptr ? cookie : "";
  r->marked = r->method != "GET" && r->method != "HEAD" && r->method != "POST" && r->method != "PUT";
}

const char kTooLarge[] = "<HTML><BODY><H1>413 Request Entity Too Large</H1></BODY></HTML>";

MHD_Result onAccess(void*, MHD_Connection* connection, const char* url, const char* method, const char* version,
                    const char* upload, size_t* uploadSize, void** context) {
  auto* r = static_cast<YWE1_Request*>(*context);
  if (r == nullptr) return MHD_NO;
  if (!r->started) {
    r->started = true;
    r->method = method != nullptr ? method : "";
    r->version = version != nullptr ? version : "";
    r->path = url != nullptr ? url : "";
    size_t q = r->uri.find('?');
    if (q != std::string::npos) r->query = r->uri.substr(q + 1);
    r->client = clientText(connection);
    readHead(connection, r);
    const char* announced = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (announced != nullptr && strtoull(announced, nullptr, 10) > g_maxEntity) {
      r->tooLarge = true;
      r->answered = true;
      return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    // A body that grows too large (chunked, or longer than announced) is
    // read to its end but not kept, then answered with 413.
    if (!r->tooLarge && r->body.size() + *uploadSize > g_maxEntity) {
      r->tooLarge = true;
      std::string().swap(r->body);
    }
    if (!r->tooLarge) r->body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (r->answered) return MHD_YES;
  if (r->tooLarge) {
    r->answered = true;
    return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
  }
  r->answered = true;
  return dispatch(connection, r);
}

uint64_t maxEntitySetting() {
  const char* text = getenv("YWE_MAX_ENTITY");
  if (text == nullptr || *text == '\0') return kDefaultMaxEntity;
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  return (end != nullptr && *end == '\0') ? value : kDefaultMaxEntity;
}

// A whole number from 1 to `maximum` in the setting `name`, else `fallback`
// (an error trace for a value that is not one).
unsigned countSetting(const char* name, unsigned fallback, unsigned maximum) {
  QTR1_FUNCTION("countSetting");
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || *text == '-' || value < 1 || value > maximum) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %s %s is not a number from 1 to %u; %u is used", name, text, maximum, fallback);
    return fallback;
  }
  return static_cast<unsigned>(value);
}

// Raises the soft descriptor limit (up to the hard one) so that `wanted`
// connections fit; the connections that fit then, at most `wanted`.
unsigned fitDescriptors(unsigned wanted) {
  QTR1_FUNCTION("fitDescriptors");
  rlim_t needed = static_cast<rlim_t>(wanted) * kDescriptorsPerConnection + kReservedDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
    if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Descriptor limit raised from %llu to %llu",
                    static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(raised.rlim_cur));
      limit = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
  rlim_t room = limit.rlim_cur > kReservedDescriptors + kDescriptorsPerConnection
                    ? (limit.rlim_cur - kReservedDescriptors) / kDescriptorsPerConnection
                    : 1;
  QTR1_TRACE_IF(QTR1_ERROR, "Error: descriptor limit %llu fits %llu connections, not %u",
                static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(room), wanted);
  return static_cast<unsigned>(room);
}

// REQUIRES: g_lifecycle, g_registry.
int openDaemon() {
  QTR1_FUNCTION("openDaemon");
  const char* address = getenv("YWE_HTTP_ADDRESS");
  const char* portText = getenv("YWE_HTTP_PORT");
  if (address == nullptr || *address == '\0') address = "127.0.0.1";
  long port = portText != nullptr && *portText != '\0' ? strtol(portText, nullptr, 10) : 1920;
  if (port < 0 || port > 65535) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YWE_HTTP_PORT %s is not a port", portText);
    QTR1_RETURN(static_cast<int>(YWE1_ERR_LISTEN));
  }
  g_maxEntity = maxEntitySetting();
  unsigned idleSeconds = countSetting("YWE_CONNECTION_TIMEOUT", kDefaultIdleSeconds, 86400);
  unsigned maxConnections = fitDescriptors(countSetting("YWE_MAX_CONNECTIONS", kDefaultMaxConnections, 1000000));
  auto* share = new ywe::ConnectionShare(maxConnections);
  sockaddr_storage storage{};
  // poll(), not select(): descriptors above 1023 are served too.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address, &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, address, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    flags |= MHD_USE_IPv6;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YWE_HTTP_ADDRESS %s is not an address", address);
    QTR1_RETURN(static_cast<int>(YWE1_ERR_LISTEN));
  }
  MHD_Daemon* d = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &onAccess, nullptr,
                                   MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
                                   MHD_OPTION_URI_LOG_CALLBACK, &onUri, share,
                                   MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, share,
                                   MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
                                   MHD_OPTION_NOTIFY_CONNECTION, &onConnection, share,
                                   MHD_OPTION_CONNECTION_LIMIT, maxConnections + kTakenInFlight, MHD_OPTION_END);
  if (d == nullptr) {
    delete share;
    QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot listen on %s port %ld", address, port);
    QTR1_RETURN(static_cast<int>(YWE1_ERR_LISTEN));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  g_daemon = d;
  g_share = share;
  g_port = info != nullptr ? info->port : static_cast<int>(port);
  QTR1_TRACE_IF(QTR1_FLOW, "Listening on %s port %d (at most %u connections, %u idle seconds)", address, g_port,
                maxConnections, idleSeconds);
  QTR1_RETURN(0);
}

}  // namespace

int YWE1_New(void** server, const char* serviceName, YWE1_Service service, void* userData, int timeout,
             YWE1_DropSession drop) {
  if (server == nullptr || service == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  *server = nullptr;
  std::lock_guard<std::mutex> life(g_lifecycle);
  // Held from the opening of the socket to the server's entry, so that a
  // request that comes first waits for the server rather than finding none.
  std::lock_guard<std::mutex> guard(g_registry);
  if (g_daemon == nullptr) {
    int rc = openDaemon();
    if (rc != 0) return rc;
  }
  auto* s = new Server;
  s->name = lower(serviceName);
  s->service = service;
  s->userData = userData;
  s->root = s;
  s->sessionTimeout = timeout > 0 ? timeout : 0;
  s->drop = drop;
  if (s->sessionTimeout > 0) s->sweeper = std::thread(sweepSessions, s);
  g_servers.push_back(s);
  *server = s;
  return 0;
}

int YWE1_Register(void* server, const char* serviceName, YWE1_Service service, void* userData) {
  if (service == nullptr || serviceName == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  std::lock_guard<std::mutex> guard(g_registry);
  if (!isServer(server) || static_cast<Server*>(server)->root != server)
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  auto* root = static_cast<Server*>(server);
  auto* s = new Server;
  s->name = lower(serviceName);
  s->service = service;
  s->userData = userData;
  s->root = root;
  root->registered.push_back(s);
  g_servers.push_back(s);
  return 0;
}

int YWE1_Publish(void* server, const char* serviceName, int, const char* description, int) {
  std::lock_guard<std::mutex> guard(g_registry);
  if (!isServer(server) || serviceName == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  auto* root = static_cast<Server*>(server);
  std::string name = lower(serviceName);
  Server* found = root->name == name ? root : nullptr;
  for (Server* s : root->registered)
    if (found == nullptr && s->name == name) found = s;
  if (found == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  found->publishedName = serviceName;
  found->hasTitle = description != nullptr;
  found->title = description != nullptr ? description : "";
  return 0;
}

int YWE1_PublishService(void* server, int, int, const char* title, int, const char* name, int) {
  std::lock_guard<std::mutex> guard(g_registry);
  if (!isServer(server)) return static_cast<int>(YWE1_ERR_ARGUMENT);
  auto* s = static_cast<Server*>(server);
  s->publishedName = name != nullptr ? name : "";
  s->hasTitle = title != nullptr;
  s->title = title != nullptr ? title : "";
  return 0;
}

const char* YWE1_PublishedName(void* server) {
  std::lock_guard<std::mutex> guard(g_registry);
  if (!isServer(server)) return nullptr;
  return static_cast<Server*>(server)->publishedName.c_str();
}

const char* YWE1_PublishedTitle(void* server) {
  std::lock_guard<std::mutex> guard(g_registry);
  if (!isServer(server)) return nullptr;
  auto* s = static_cast<Server*>(server);
  return s->hasTitle ? s->title.c_str() : nullptr;
}

int YWE1_Listen(void* server, int) {
  Server* s;
  {
    std::lock_guard<std::mutex> guard(g_registry);
    if (!isServer(server)) return static_cast<int>(YWE1_ERR_ARGUMENT);
    s = static_cast<Server*>(server);
    std::lock_guard<std::mutex> state(s->stateMutex);
    s->listening = true;
  }
  // Returns once the server is deleted and no connection thread is in its
  // call-back any more: the caller may then free what the call-backs use.
  std::unique_lock<std::mutex> state(s->stateMutex);
  s->stateChanged.wait(state, [s] { return s->deleted && s->users == 0; });
  s->listening = false;
  s->stateChanged.notify_all();
  return 0;
}

int YWE1_Listening(void* server) {
  std::lock_guard<std::mutex> guard(g_registry);
  if (!isServer(server)) return 0;
  auto* s = static_cast<Server*>(server);
  std::lock_guard<std::mutex> state(s->stateMutex);
  return s->listening ? 1 : 0;
}

namespace {

// Marks a server deleted and waits until no connection thread and no
// YWE1_Listen uses it.
void retire(Server* s) {
  std::unique_lock<std::mutex> state(s->stateMutex);
  s->deleted = true;
  s->stateChanged.notify_all();
  s->stateChanged.wait(state, [s] { return s->users == 0 && !s->listening; });
}

}  // namespace

int YWE1_Delete(void* server) {
  std::lock_guard<std::mutex> life(g_lifecycle);
  Server* s = static_cast<Server*>(server);
  bool last;
  {
    std::lock_guard<std::mutex> guard(g_registry);
    auto at = std::find(g_servers.begin(), g_servers.end(), s);
    if (at == g_servers.end() || s->root != s) return static_cast<int>(YWE1_ERR_ARGUMENT);
    g_servers.erase(at);
    for (Server* child : s->registered) g_servers.erase(std::find(g_servers.begin(), g_servers.end(), child));
    last = g_servers.empty();
    if (last) g_port = 0;
  }
  for (Server* child : s->registered) retire(child);
  retire(s);
  if (s->sweeper.joinable()) {
    {
      std::lock_guard<std::mutex> sleep(s->sweepMutex);
      s->stopSweep = true;
    }
    s->sweepWake.notify_all();
    s->sweeper.join();
  }
  {
    std::lock_guard<std::mutex> one(s->requestMutex);
    dropSessions(s, true);
  }
  for (Server* child : s->registered) delete child;
  delete s;
  if (last && g_daemon != nullptr) {
    MHD_stop_daemon(g_daemon);
    g_daemon = nullptr;
    delete g_share;
    g_share = nullptr;
  }
  return 0;
}

int YWE1_ListenPort() {
  std::lock_guard<std::mutex> guard(g_registry);
  return g_port;
}

void* YWE1_UserData(YWE1_Request* request) { return request != nullptr ? request->userData : nullptr; }

const char* YWE1_HeaderValue(YWE1_Request* request, int id) {
  if (request == nullptr) return nullptr;
  switch (id) {
    case YWE1_HEADER_METHOD: return request->method.c_str();
    case YWE1_HEADER_QUERY: return request->query.empty() ? nullptr : request->query.c_str();
    case YWE1_HEADER_PATH: return request->path.c_str();
    case YWE1_HEADER_CLIENT: return request->client.empty() ? nullptr : request->client.c_str();
    default: return nullptr;
  }
}

int YWE1_QueryRequest(YWE1_Request* request, YWE1_RequestInfo* info) {
  if (request == nullptr || info == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  info->version = request->version == "HTTP/1.0" ? 0x0100 : 0x0101;
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE"};
  info->code = 0;
  for (uint32_t i = 0; i < 5; ++i)
    if (request->method == kMethods[i]) info->code = i + 1;
  info->entityType = static_cast<uint32_t>(request->entityType);
  info->path = request->path.data();
  info->pathLength = static_cast<int>(request->path.size());
  info->marked = request->marked ? 1 : 0;
  return 0;
}

void* YWE1_SessionData(YWE1_Request* request) {
  return request != nullptr ? request->sessionData : nullptr;
}

unsigned long YWE1_NewSession(YWE1_Request* request, void* data) {
  QTR1_FUNCTION("YWE1_NewSession");
  if (request == nullptr || request->server == nullptr || request->hasSession) return 0;
  Server* root = request->server->root;
  if (root->sessionTimeout <= 0) return 0;
  unsigned long id = 0;
  {
    std::lock_guard<std::mutex> hold(root->sessionMutex);
    // Identifiers come from the system's random source: a cookie must not
    // be guessable from the ones handed out before.
    std::random_device random;
    do {
      id = random() & 0xffffffffUL;
    } while (id == 0 || root->sessions.count(id) != 0);
    root->sessions[id] = Session{data, QKV1_GetTime()};
  }
  char cookie[64];
  snprintf(cookie, sizeof cookie, "%s=%lX; Path=/; HttpOnly", kSessionCookie, id);
  request->setCookie = cookie;
  request->sessionData = data;
  request->hasSession = true;
  QTR1_TRACE_IF(QTR1_FLOW, "session %lX of %s created", id, root->name.c_str());
  return id;
}

const YWE1_Header* YWE1_RequestHeaders(YWE1_Request* request) {
  return request != nullptr && !request->headers.empty() ? &request->headers.front() : nullptr;
}

int YWE1_OpenEntity(YWE1_Request* request, uint32_t* entity, uint32_t* length) {
  if (request == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  request->entityOpen = true;
  request->readOffset = 0;
  if (entity != nullptr) {
    uint32_t type = ywe_internal::entityType(request->contentType.data(), request->contentType.size());
    *entity = type != 0 ? type : static_cast<uint32_t>(YWE1_ENTITY_AS_REQUEST);
  }
  if (length != nullptr) *length = static_cast<uint32_t>(request->body.size());
  return 0;
}

int YWE1_Get(YWE1_Request* request, void* buffer, uint32_t* length) {
  if (request == nullptr || length == nullptr || (buffer == nullptr && *length != 0))
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (!request->entityOpen) return static_cast<int>(YWE1_ERR_SEQUENCE);
  size_t left = request->body.size() - request->readOffset;
  if (left == 0) {
    *length = 0;
    return static_cast<int>(YWE1_END_OF_ENTITY);
  }
  size_t n = std::min<size_t>(left, *length);
  memcpy(buffer, request->body.data() + request->readOffset, n);
  request->readOffset += n;
  *length = static_cast<uint32_t>(n);
  return 0;
}

int YWE1_Response(YWE1_Request* request, uint32_t status, int optionCount, const YWE1_Option* options) {
  if (request == nullptr || optionCount < 0 || (optionCount > 0 && options == nullptr))
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  request->responded = true;
  request->status = status;
  for (int i = 0; i < optionCount; ++i) {
    std::string value(options[i].value != nullptr ? options[i].value : "",
                      options[i].value != nullptr && options[i].length > 0 ? options[i].length : 0);
    if (options[i].id == YWE1_OPTION_CACHE && value == "cache") request->noCache = true;
    if (options[i].id == YWE1_OPTION_LAST_MODIFIED) request->lastModified = value;
  }
  return 0;
}

int YWE1_ActivityOptions(YWE1_Request* request, int id, const uint32_t* newValue, uint32_t* oldValue) {
  if (request == nullptr || id != YWE1_ACTIVITY_OPTIONS) return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (oldValue != nullptr) *oldValue = request->activity;
  if (newValue != nullptr) request->activity = *newValue;
  return 0;
}

int YWE1_CreateEntity(YWE1_Request* request, int type, uint32_t) {
  if (request == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (!request->responded) return static_cast<int>(YWE1_ERR_SEQUENCE);
  request->entityType = type;
  return 0;
}

int YWE1_Put(YWE1_Request* request, const void* data, uint32_t length) {
  if (request == nullptr || (data == nullptr && length != 0)) return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (!request->responded || (request->hasFile && length != 0)) return static_cast<int>(YWE1_ERR_SEQUENCE);
  try {
    request->out.append(static_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return static_cast<int>(YWE1_ERR_NO_MEMORY);
  }
  return 0;
}

int YWE1_Printf(YWE1_Request* request, const char* format, ...) {
  if (request == nullptr || format == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  if (!request->responded) return static_cast<int>(YWE1_ERR_SEQUENCE);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  int rc = 0;
  if (n < 0) {
    rc = static_cast<int>(YWE1_ERR_ARGUMENT);
  } else if (request->hasFile && n > 0) {
    rc = static_cast<int>(YWE1_ERR_SEQUENCE);
  } else {
    try {
      size_t at = request->out.size();
      request->out.resize(at + static_cast<size_t>(n) + 1);
      vsnprintf(&request->out[at], static_cast<size_t>(n) + 1, format, again);
      request->out.resize(at + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      rc = static_cast<int>(YWE1_ERR_NO_MEMORY);
    }
  }
  va_end(again);
  return rc;
}

int YWE1_PutFile(YWE1_Request* request, int fd, uint64_t offset, uint64_t length) {
  if (request == nullptr || fd < 0) {
    if (fd >= 0) ::close(fd);
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  }
  if (!request->responded || !request->out.empty() || request->hasFile) {
    ::close(fd);
    return static_cast<int>(YWE1_ERR_SEQUENCE);
  }
  request->fileFd = fd;
  request->fileOffset = offset;
  request->fileLength = length;
  request->hasFile = true;
  return 0;
}
