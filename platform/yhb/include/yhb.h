// Hub SQL request library: a client that carries one SQL statement at a time
// to a hub and hands its rows back in typed descriptors.
//
// Every object of the library (location look-up, path, statement, request)
// is reached through a handle {sequence word, object}. A call whose handle's
// low 16 bits differ from the object's sequence number, or whose object no
// longer exists, is not made and returns YHB_STALE_HANDLE; it reaches no back
// end.
//
// The hub behind the calls is a back end (yhb_backend.h): by default the
// SQLite file named by YHB_DATABASE; tests install one with YHB_SetBackend.
// Statements are written in the hub's dialect and translated (yhb_translate.h).
//
// Threads: every call may be made from any thread; one statement's handles are
// used by one thread at a time, except that an asynchronous request's
// completion routine runs on a thread of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Statuses. 0 is success.
enum : int {
  YHB_OK = 0,
  YHB_WRONG_STATE = -1,       // the object is not in the state the call needs
  YHB_STALE_HANDLE = 2,       // handle's sequence differs or object is gone
  YHB_NOT_LOCATED = 5,        // the hub is not known to the location service
  YHB_INCOMPATIBLE = 107,     // the hub's version is not compatible
  YHB_COMM_FIRST = 150,       // 150..199: communication failures
  YHB_COMM_LAST = 199,
  YHB_NO_MORE_ROWS = 514,     // fetch: no further row
  YHB_WRONG_PASSWORD = 1005,  // own path: the user's password does not match
  YHB_UNKNOWN_USER = 1021,    // own path: no such user at the hub
  YHB_SQL_ERROR = 1101,       // statement refused: syntax, unknown name, or
                              // text after the one statement
  YHB_BAD_ARGUMENT = 1102,    // a missing argument or an unknown attribute
  YHB_NO_BACKEND = 1103,      // no hub is configured (YHB_DATABASE unset)
  YHB_BACKEND_FAILED = 1104,  // the hub failed to run a statement
};

// SQL type codes of descriptor entries. An odd code marks a nullable column.
enum : uint16_t {
  YHB_VARCHAR = 448,
  YHB_CHAR = 452,
  YHB_INTEGER = 496,
  YHB_SMALLINT = 500,
  YHB_BINARY = 1008,
  YHB_NCHAR = 1022,
};

// Path attributes. The first eight come from the hub; 9 and 10 are set by the
// client (9 = 1208: texts in UTF-8).
enum : int {
  YHB_ATTR_CODEPAGE = 9,
  YHB_ATTR_OPTIONS = 10,
  YHB_ATTR_11 = 11,
  YHB_ATTR_12 = 12,
  YHB_ATTR_100 = 100,
  YHB_ATTR_103 = 103,
  YHB_ATTR_108 = 108,
  YHB_ATTR_110 = 110,
  YHB_ATTR_111 = 111,
  YHB_ATTR_112 = 112,
};

struct YHB_Object;

// A handle: the sequence word must match the object's sequence number.
struct YHB_Handle {
  uint32_t sequence = 0;
  YHB_Object* object = nullptr;
};

// Logon block: three fields of 16 characters each, blank or zero filled and
// not terminated when full. Compare, copy and trace them bounded to 16.
struct YHB_Logon {
  char userid[16];
  char password[16];
  char clientHost[16];
};
static_assert(sizeof(YHB_Logon) == 48, "logon block is 48 bytes");

// One column of a descriptor. `data` points at `maxLength` bytes owned by the
// descriptor.
struct YHB_Entry {
  uint16_t type = 0;        // SQL type code
  uint16_t length = 0;      // actual length of `data`
  uint16_t maxLength = 0;   // room in `data`
  unsigned char* data = nullptr;
  uint16_t nameLength = 0;  // length of `name`
  char name[30] = {};       // "TABLE.COLUMN", the table part without a point
};

// A descriptor: the columns of a request's input or of its result row. Owned
// by its request; valid until the request is dropped.
struct YHB_Descriptor {
  uint16_t allocated = 0;   // entries allocated
  uint16_t used = 0;        // entries used
  std::vector<YHB_Entry> entry;
  std::vector<std::vector<unsigned char>> storage;  // backs entry[i].data
};

// Completion notification record for asynchronous requests. With kind 2 the
// library calls `routine(status, argument)` on a thread of its own once the
// statement has run; the status is the one open would have returned.
enum : int32_t { YHB_NOTIFY_ROUTINE = 2 };
struct YHB_Completion {
  int32_t kind = 0;
  void (*routine)(int status, void* argument) = nullptr;
  void* argument = nullptr;
};

// The default logon block: user from YHB_DEFAULT_USER (default "YSZ"),
// password from YHB_DEFAULT_PASSWORD (default empty), client address blank.
// A path created with it is the hub's shared path and is not checked against
// the user table. Never traced.
const YHB_Logon* sql1cpli();

// Location: the hub's node name and socket address. `flags`, `count` in/out
// (set to 1 by the caller; 1 on success). The texts belong to the look-up and
// live until SQL1_DestroyLbLookup. An unknown hub gives YHB_NOT_LOCATED.
[[nodiscard]] int SQL1_LbLookup(uint32_t flags, const char* hubName, const char** nodeName,
                                const char** socketAddress, int* count, YHB_Handle* lookup);
[[nodiscard]] int SQL1_DestroyLbLookup(YHB_Handle* lookup);

// Path creation. `pathText` is "NCS:{SOCKET=<address>} QY/DS:{...}" for a hub
// reached by address, or "QY/DS:{...}" for the local hub of a hosting hub
// server (yhb_host.h). With the default logon block the path is the shared
// path; any other logon creates an own path only for a user of the hub's user
// table with that password: otherwise YHB_UNKNOWN_USER or YHB_WRONG_PASSWORD.
[[nodiscard]] int sql1cpth(const char* pathText, const YHB_Logon* logon, YHB_Handle* path);
[[nodiscard]] int SQL1_QueryPathAttribute(YHB_Handle path, int attribute, int32_t* value);
[[nodiscard]] int SQL1_SetPathAttribute(YHB_Handle path, int attribute, int32_t value);
// Drops the path; its statements and requests stay usable until dropped.
[[nodiscard]] int SQL1_DropPath(YHB_Handle* path);

// Statements and requests.
[[nodiscard]] int SQL1_Prepare(YHB_Handle path, const char* sql, YHB_Handle* statement);
// `word` is passed through (0); `notify` is none or a completion record that
// must live until the completion has been called or the request dropped.
// `result` receives the handle rows are fetched from.
[[nodiscard]] int SQL1_CreateRequest(YHB_Handle path, YHB_Handle statement, uint32_t word,
                                     const YHB_Completion* notify, YHB_Handle* request,
                                     YHB_Handle* result);
[[nodiscard]] int SQL1_DescribeInput(YHB_Handle request, YHB_Descriptor** input);
[[nodiscard]] int SQL1_DescribeOutput(YHB_Handle request, YHB_Descriptor** row);
// Runs the statement with the input values. With a completion record it
// returns 0 at once and the status goes to the routine.
[[nodiscard]] int SQL1_Open(YHB_Handle request, const YHB_Descriptor* input);
// The next row into `row` (the request's output descriptor); 514 at the end.
[[nodiscard]] int SQL1_Fetch(YHB_Handle result, YHB_Descriptor* row);
[[nodiscard]] int SQL1_Close(YHB_Handle request);
// Drops the request; a pending completion routine of it is not called.
[[nodiscard]] int SQL1_DropRequest(YHB_Handle* request);
[[nodiscard]] int SQL1_DropStatement(YHB_Handle* statement);

// ---- test seams -----------------------------------------------------------

class YHB_Backend;
// Installs the back end every later call uses (none: back to YHB_DATABASE).
void YHB_SetBackend(std::shared_ptr<YHB_Backend> backend);
std::shared_ptr<YHB_Backend> YHB_GetBackend();

// While held, asynchronous completions wait after their statement ran and
// before their routine is called; releasing lets them go.
void YHB_HoldCompletions();
void YHB_ReleaseCompletions();

// Fault injection: the next `count` calls of `operation` ("lookup", "logon",
// "prepare", "create", "open", "fetch", "close") whose subject matches the
// regular expression `pattern` (empty: every call) fail with `status`. The
// subject is the hub name for lookup, the user id for logon, the statement's
// hub SQL text otherwise. A count below 0 never runs out. Faults of the back
// end's fixture table apply as well.
struct YHB_Fault {
  std::string operation;
  std::string pattern;
  int status = 0;
  int count = 1;
};
void YHB_InjectFault(const YHB_Fault& fault);
void YHB_ClearFaults();

// Reads YHB_DEFAULT_USER and YHB_DEFAULT_PASSWORD again (settings are read
// once otherwise).
void YHB_ReloadSettings();
