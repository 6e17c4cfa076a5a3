// HTTP entity library: an HTTP/1.1 server (chunked bodies, keep-alive,
// "Expect: 100-continue") on libmicrohttpd.
//
// One listening socket per process, at YWE_HTTP_ADDRESS (default 127.0.0.1)
// and YWE_HTTP_PORT (default 1920; 0 picks a free port, see YWE1_ListenPort),
// opened by the first YWE1_New and closed with the last YWE1_Delete. Every
// server shares it: a request goes to the server whose service name (lower
// case) is a segment of the request path, else to the first server created.
//
// Threads: the library reads each request whole on the connection's own
// thread, then calls the server's service routine under the server's lock:
// one request at a time per server, different servers in parallel. The
// response calls below are made on that thread, inside the call-back, with
// the request it was given. The response is buffered and sent, with its
// length, when the call-back returns.
//
// A body larger than YWE_MAX_ENTITY bytes (default 16 MiB) is answered with
// 413 without a call-back. A connection that sends and takes nothing for
// YWE_CONNECTION_TIMEOUT seconds (default 60) is closed. At most
// YWE_MAX_CONNECTIONS connections (default 4096) are counted at once, shared
// per local user (the owner of the peer's socket, from the kernel; peers
// not on this host count as one user): at the bound a newcomer is served by
// closing the connection silent longest, not in the middle of a request, of
// the user holding the most connections above its fair share (the bound
// divided by the users holding connections, the newcomer's included); when
// the newcomer's user holds its share already, or no connection may be
// taken, the newcomer is closed as it is accepted. The connections are
// polled with poll(), so descriptors are not bounded by select; the soft
// descriptor limit is raised (up to the hard one) to fit a socket and a
// file per connection, and the connection limit lowered to what fits.
#pragma once

#include <cstdint>

// One HTTP request: the call-back's context. Valid during the call-back only.
struct YWE1_Request;

typedef int (*YWE1_Service)(YWE1_Request* request);
// Session-drop call-back: gets the data of a session that idled out or whose
// server was deleted, on a thread of the library, serialised with the
// server's request call-backs.
typedef void (*YWE1_DropSession)(void* session);

// Statuses: 0 success; the response statuses the callers pass to
// YWE1_Response; the library's own failures.
enum : uint32_t {
  YWE1_OK = 0,
  YWE1_STATUS_BAD_REQUEST = 0x7C4C8016,   // 400
  YWE1_STATUS_UNAUTHORIZED = 0x7C4C8017,  // 401
  YWE1_STATUS_FAILED = 0x7C4C8019,        // a failed request: 500
  YWE1_STATUS_UNAVAILABLE = 0x5C4C8002,   // 503
  YWE1_ERR_ARGUMENT = 0x1C4C8001,         // null or unknown handle, bad argument
  YWE1_ERR_NO_MEMORY = 0x1C4C8002,
  YWE1_ERR_LISTEN = 0x1C4C8003,           // the socket cannot be opened (port taken)
  YWE1_ERR_SEQUENCE = 0x1C4C8004,         // a call out of order (entity before response)
  YWE1_STATUS_NOT_IMPLEMENTED = 0x1C4C800D,  // 501: a method this library does not serve
  YWE1_END_OF_ENTITY = 0x1C4C8033,        // YWE1_Get: the whole entity was read
};

// Header identifiers of YWE1_HeaderValue.
enum : int {
  YWE1_HEADER_PATH = 46,
  YWE1_HEADER_QUERY = 48,
  YWE1_HEADER_METHOD = 50,
  YWE1_HEADER_CLIENT = 52,  // "ip:port"
};

// Entity types of YWE1_CreateEntity and the Content-Type they send.
enum : int {
  YWE1_ENTITY_AS_REQUEST = 1,  // the Content-Type of the request (none when it has none)
  YWE1_ENTITY_TEXT = 2,     // text/plain
  YWE1_ENTITY_HTML = 6,     // text/html
  YWE1_ENTITY_CSS = 16,     // text/css
  YWE1_ENTITY_XML = 17,     // text/xml; charset=utf-8
  YWE1_ENTITY_BINARY = 44,  // application/octet-stream
  YWE1_ENTITY_PDF = 60,     // application/pdf
};

// Response header options of YWE1_Response.
enum : int {
  YWE1_OPTION_LAST_MODIFIED = 18,  // the value is sent as Last-Modified
  YWE1_OPTION_CACHE = 59,          // value "cache": Cache-Control: no-cache
};

// The activity option word of YWE1_ActivityOptions.
enum : int { YWE1_ACTIVITY_OPTIONS = 4 };

struct YWE1_Option {
  int id;
  const char* value;  // not terminated; `length` bytes
  int length;
};

// What the trace dump of a request shows.
struct YWE1_RequestInfo {
  uint32_t version;     // 0x0100 for HTTP/1.0, 0x0101 for HTTP/1.1
  uint32_t code;        // 1 GET, 2 HEAD, 3 POST, 4 PUT, 5 DELETE, 0 other
  uint32_t entityType;  // the response entity type, 0 before YWE1_CreateEntity
  const char* path;     // the decoded path, not terminated
  int pathLength;
  // Nonzero for a method other than GET, HEAD, POST and PUT: the call-back
  // answers it with YWE1_STATUS_NOT_IMPLEMENTED.
  uint32_t marked;
};

// Creates a server named `serviceName` (kept in lower case) whose requests go
// to `service` with `userData`. The first server opens the listening socket:
// a socket that cannot be opened fails with YWE1_ERR_LISTEN and no server.
// `timeout` is the idle time in seconds after which a session of the server
// is dropped (given to `drop`); 0: the server keeps no sessions.
int YWE1_New(void** server, const char* serviceName, YWE1_Service service, void* userData, int timeout,
             YWE1_DropSession drop);
// Adds the service `serviceName` to `server`: routed by its name as a
// server is, sharing the server's sessions and its one-call-back-at-a-time
// lock, deleted with it.
int YWE1_Register(void* server, const char* serviceName, YWE1_Service service, void* userData);
// Records `description` as the title of the service `serviceName` of the
// server (the server itself or one it registered) and publishes it under
// that name.
int YWE1_Publish(void* server, const char* serviceName, int flags, const char* description, int reserved);
// Records the published service point name and title (null: no title).
int YWE1_PublishService(void* server, int flags, int port, const char* title, int reserved, const char* name,
                        int options);
// Blocks until the server is deleted and no call-back of it runs; then 0.
int YWE1_Listen(void* server, int flags);
// Stops routing to the server, waits for its request in progress and for
// YWE1_Listen to return, frees it; the last one closes the socket.
// Must not be called from a call-back.
int YWE1_Delete(void* server);

// The published name and title of a server (null when none); for tests.
const char* YWE1_PublishedName(void* server);
const char* YWE1_PublishedTitle(void* server);
// 1 while a YWE1_Listen of the server is blocked, else 0; for tests.
int YWE1_Listening(void* server);
// The port of the listening socket, 0 while none is open.
int YWE1_ListenPort();

// Request side. The user data given to YWE1_New.
void* YWE1_UserData(YWE1_Request* request);

// Sessions, kept by a cookie. The data of the session the request belongs
// to (its cookie names a live session of the server), else null.
void* YWE1_SessionData(YWE1_Request* request);
// Starts a session holding `data` and sets its cookie on the response; its
// identifier (never 0), or 0 when the server keeps no sessions or the request
// has one already. A later request with the cookie gets `data` back.
unsigned long YWE1_NewSession(YWE1_Request* request, void* data);

// Request headers in the order received, each with the header after it.
struct YWE1_Header;
struct YWE1_HeaderDesc {
  const char* name;  // not terminated
  uint32_t nameLength;
  const char* value;  // not terminated
  uint32_t valueLength;
  const YWE1_Header* next;  // null after the last
};
// The first header of the request, null when none; valid during the call-back.
const YWE1_Header* YWE1_RequestHeaders(YWE1_Request* request);
// The name and value of `header` (of a request or of a client's response)
// and the header after it. `size` is the caller's record size.
int YWE1_QueryHeader(uint32_t size, YWE1_HeaderDesc* desc, const YWE1_Header* header);
// The value of a header identifier; null when the request has none.
const char* YWE1_HeaderValue(YWE1_Request* request, int id);
int YWE1_QueryRequest(YWE1_Request* request, YWE1_RequestInfo* info);
// Opens the posted entity: `entity` gets its entity type (YWE1_ENTITY_AS_REQUEST
// for a Content-Type without a code of its own, and for none), `length` its
// length (0 when the request has no body).
int YWE1_OpenEntity(YWE1_Request* request, uint32_t* entity, uint32_t* length);
// Copies up to *length entity bytes; *length gets the count. 0 while bytes
// came, YWE1_END_OF_ENTITY (count 0) once all were read.
int YWE1_Get(YWE1_Request* request, void* buffer, uint32_t* length);

// Response side: status and header options, then the entity, then its bytes.
int YWE1_Response(YWE1_Request* request, uint32_t status, int optionCount, const YWE1_Option* options);
// Reads (old) and writes (new) an activity option word; either may be null.
int YWE1_ActivityOptions(YWE1_Request* request, int id, const uint32_t* newValue, uint32_t* oldValue);
// `length` is the announced length (0: unknown); the buffered length is sent.
int YWE1_CreateEntity(YWE1_Request* request, int type, uint32_t length);
int YWE1_Put(YWE1_Request* request, const void* data, uint32_t length);
// Appends printf-formatted text to the response body.
int YWE1_Printf(YWE1_Request* request, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Ends the entity with `length` bytes of the open file `fd` from `offset`,
// sent from the file as the client takes them (never copied whole into
// memory). The request owns `fd` from the call on, also when it fails, and
// closes it when the answer is sent or dropped. The body must be empty so
// far: else YWE1_ERR_SEQUENCE, as for a YWE1_Put or YWE1_Printf of any bytes
// after it. A file shorter than announced cuts the connection.
int YWE1_PutFile(YWE1_Request* request, int fd, uint64_t offset, uint64_t length);

// What the library reports about itself: the HTTP endpoint is the port of
// the listening socket, before it is open the port YWE_HTTP_PORT names
// (default 1920); no HTTPS endpoint is served (0).
struct YWE1_Implementation {
  uint32_t size;  // set by the library
  char driver[128];
  char update[128];
  uint32_t major;
  uint32_t minor;
  uint32_t httpEndpoint;
  uint32_t httpsEndpoint;
  uint32_t reserved;
};
static_assert(sizeof(YWE1_Implementation) == 280, "implementation record is 280 bytes");
int YWE1_QueryImplementation(uint32_t size, YWE1_Implementation* info);
