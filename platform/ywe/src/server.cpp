// The HTTP entity server on libmicrohttpd: one daemon shared by every server,
// a thread per connection, requests routed by service name.
//
// Lock order: g_lifecycle (New/Delete), then g_registry, then a server's
// state mutex. A server's request mutex is taken by a connection thread
// holding no other lock and is held around the call-back only.
#include "ywe1.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ywe", "06.10");

namespace {

const unsigned kIdleSeconds = 60;
const uint64_t kDefaultMaxEntity = 16u * 1024 * 1024;

struct Server {
  std::string name;  // lower case
  YWE1_Service service = nullptr;
  void* userData = nullptr;
  std::string publishedName;
  std::string title;
  bool hasTitle = false;

  std::mutex requestMutex;  // one call-back at a time
  std::mutex stateMutex;    // guards the fields below
  std::condition_variable stateChanged;
  bool deleted = false;
  bool listening = false;
  int users = 0;  // connection threads that routed here and are not done
};

std::mutex g_lifecycle;
std::mutex g_registry;
std::vector<Server*> g_servers;  // creation order; guarded by g_registry
MHD_Daemon* g_daemon = nullptr;  // guarded by g_lifecycle
int g_port = 0;                  // guarded by g_registry
uint64_t g_maxEntity = kDefaultMaxEntity;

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
  uint32_t activity = 0;
};

namespace {

unsigned httpStatus(uint32_t status) {
  switch (status) {
    case YWE1_OK: return MHD_HTTP_OK;
    case YWE1_STATUS_BAD_REQUEST: return MHD_HTTP_BAD_REQUEST;
    case YWE1_STATUS_UNAUTHORIZED: return MHD_HTTP_UNAUTHORIZED;
    case YWE1_STATUS_UNAVAILABLE: return MHD_HTTP_SERVICE_UNAVAILABLE;
    default: return MHD_HTTP_INTERNAL_SERVER_ERROR;
  }
}

const char* contentType(int type) {
  switch (type) {
    case YWE1_ENTITY_TEXT: return "text/plain";
    case YWE1_ENTITY_HTML: return "text/html";
    case YWE1_ENTITY_CSS: return "text/css";
    case YWE1_ENTITY_XML: return "text/xml; charset=utf-8";
    case YWE1_ENTITY_PDF: return "application/pdf";
    case YWE1_ENTITY_BINARY: return "application/octet-stream";
    default: return nullptr;
  }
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
    auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    port = ntohs(in->sin_port);
  } else if (info->client_addr->sa_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof(host));
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Runs the call-back for a whole request and queues its buffered answer.
MHD_Result dispatch(MHD_Connection* connection, YWE1_Request* r) {
  QTR1_FUNCTION("dispatch");
  Server* s = route(r->path);
  if (s == nullptr) return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "No service");
  bool served = false;
  {
    std::lock_guard<std::mutex> one(s->requestMutex);
    bool deleted;
    {
      std::lock_guard<std::mutex> state(s->stateMutex);
      deleted = s->deleted;
    }
    if (!deleted) {
      r->userData = s->userData;
      int rc = s->service(r);
      QTR1_TRACE_IF(QTR1_FLOW, "%s %s for %s: %d", r->method.c_str(), r->path.c_str(), s->name.c_str(), rc);
      served = true;
    }
  }
  leave(s);
  if (!served) return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Service stopped");
  if (!r->responded) return queueText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "No response");
  MHD_Response* response = MHD_create_response_from_buffer(r->out.size(), const_cast<char*>(r->out.data()),
                                                           MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (const char* type = contentType(r->entityType)) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (r->noCache) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  if (!r->lastModified.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, r->lastModified.c_str());
  MHD_Result rc = MHD_queue_response(connection, httpStatus(r->status), response);
  MHD_destroy_response(response);
  return rc;
}

void* onUri(void*, const char* uri, MHD_Connection*) {
  auto* r = new YWE1_Request;
  r->uri = uri != nullptr ? uri : "";
  return r;
}

void onCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  delete static_cast<YWE1_Request*>(*context);
  *context = nullptr;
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

// REQUIRES: g_lifecycle.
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
  sockaddr_storage storage{};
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
                                   MHD_OPTION_URI_LOG_CALLBACK, &onUri, nullptr,
                                   MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr,
                                   MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_END);
  if (d == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot listen on %s port %ld", address, port);
    QTR1_RETURN(static_cast<int>(YWE1_ERR_LISTEN));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  g_daemon = d;
  std::lock_guard<std::mutex> guard(g_registry);
  g_port = info != nullptr ? info->port : static_cast<int>(port);
  QTR1_TRACE_IF(QTR1_FLOW, "Listening on %s port %d", address, g_port);
  QTR1_RETURN(0);
}

}  // namespace

int YWE1_New(void** server, const char* serviceName, YWE1_Service service, void* userData, int, YWE1_DropSession) {
  if (server == nullptr || service == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  *server = nullptr;
  std::lock_guard<std::mutex> life(g_lifecycle);
  if (g_daemon == nullptr) {
    int rc = openDaemon();
    if (rc != 0) return rc;
  }
  auto* s = new Server;
  s->name = lower(serviceName);
  s->service = service;
  s->userData = userData;
  std::lock_guard<std::mutex> guard(g_registry);
  g_servers.push_back(s);
  *server = s;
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
  std::unique_lock<std::mutex> state(s->stateMutex);
  s->stateChanged.wait(state, [s] { return s->deleted; });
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

int YWE1_Delete(void* server) {
  std::lock_guard<std::mutex> life(g_lifecycle);
  Server* s = static_cast<Server*>(server);
  bool last;
  {
    std::lock_guard<std::mutex> guard(g_registry);
    auto at = std::find(g_servers.begin(), g_servers.end(), s);
    if (at == g_servers.end()) return static_cast<int>(YWE1_ERR_ARGUMENT);
    g_servers.erase(at);
    last = g_servers.empty();
    if (last) g_port = 0;
  }
  {
    std::unique_lock<std::mutex> state(s->stateMutex);
    s->deleted = true;
    s->stateChanged.notify_all();
    s->stateChanged.wait(state, [s] { return s->users == 0 && !s->listening; });
  }
  delete s;
  if (last && g_daemon != nullptr) {
    MHD_stop_daemon(g_daemon);
    g_daemon = nullptr;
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
  return 0;
}

int YWE1_OpenEntity(YWE1_Request* request, uint32_t* entity, uint32_t* length) {
  if (request == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  request->entityOpen = true;
  request->readOffset = 0;
  if (entity != nullptr) *entity = 1;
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
  if (!request->responded) return static_cast<int>(YWE1_ERR_SEQUENCE);
  try {
    request->out.append(static_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return static_cast<int>(YWE1_ERR_NO_MEMORY);
  }
  return 0;
}
