// The client calls: handles, logon and paths, statements and requests,
// asynchronous completion and injected faults.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "descriptor.h"
#include "host_internal.h"
#include "qtr1.h"
#include "yhb.h"
#include "yhb_backend.h"

// Any comment placed here would just repeat the registration line.
QTR1_UNIT("yhb", "01.00");

// Every object a handle reaches derives from this: resolve checks `type` to refuse a handle of the
// wrong kind, and `sequence` is given by registerObject so a handle to a dropped object whose
// address was reused still fails the sequence check.
struct YHB_Object {
  enum Type { kLookup, kPath, kStatement, kRequest };
  explicit YHB_Object(Type t) : type(t) {}
  virtual ~YHB_Object() = default;
  Type type;
  uint16_t sequence = 0;
};

namespace {

// ---- settings --------------------------------------------------------------

std::mutex g_settingsMutex;
// Set by YHB_ReloadSettings; sql1cpli reads the environment only while it is false.
bool g_settingsRead = false;
YHB_Logon g_defaultLogon;

// Blanks all 16 bytes, then copies at most 16 bytes of `text` with no terminator: "YSZ" becomes
// "YSZ" followed by 13 blanks, and a 20-character text is cut to its first 16.
void fill16(char* to, const char* text) {
  std::memset(to, ' ', 16);
  if (text) std::memcpy(to, text, std::min<size_t>(std::strlen(text), 16));
}

// Reads up to 16 bytes or up to the first zero byte, then drops trailing blanks: "YSZ" plus 13
// blanks gives "YSZ", an all-blank field gives "", and leading blanks stay.
std::string bounded(const char* field) {
  size_t n = 0;
  while (n < 16 && field[n] != '\0') ++n;
  std::string s(field, n);
  size_t end = s.find_last_not_of(' ');
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// ---- live objects ----------------------------------------------------------

std::mutex g_objectsMutex;
// Only pointers in this set count as live; a handle to anything else resolves to YHB_STALE_HANDLE.
std::unordered_set<YHB_Object*> g_objects;
uint16_t g_nextSequence = 0;

YHB_Handle registerObject(YHB_Object* object) {
  std::lock_guard<std::mutex> lock(g_objectsMutex);
  // Zero is skipped, so sequences run 1..65535 and then start again at 1; sequence 7 gives the
  // word 0x59480007.
  if (++g_nextSequence == 0) ++g_nextSequence;
  object->sequence = g_nextSequence;
  g_objects.insert(object);
  // The high half of the sequence word is the library's own; only the low
  // 16 bits are checked.
  return YHB_Handle{0x59480000u | object->sequence, object};
}

// The stale check comes first, so a dropped object reports YHB_STALE_HANDLE even when the handle's
// type is also wrong; a live object of another type gives YHB_BAD_ARGUMENT.
template <typename T>
T* resolve(YHB_Handle handle, YHB_Object::Type type, int* rc) {
  std::lock_guard<std::mutex> lock(g_objectsMutex);
  if (!handle.object || !g_objects.count(handle.object) ||
      (handle.sequence & 0xffffu) != handle.object->sequence) {
    *rc = YHB_STALE_HANDLE;
    return nullptr;
  }
  if (handle.object->type != type) {
    *rc = YHB_BAD_ARGUMENT;
    return nullptr;
  }
  *rc = YHB_OK;
  return static_cast<T*>(handle.object);
}

// Removes the object from the live set; the caller deletes it.
bool unregisterObject(YHB_Object* object) {
  std::lock_guard<std::mutex> lock(g_objectsMutex);
  return g_objects.erase(object) == 1;
}

// ---- back end and faults ---------------------------------------------------

std::mutex g_backendMutex;
std::shared_ptr<YHB_Backend> g_backend;
// Once true, YHB_GetBackend no longer opens YHB_DATABASE, even when the first open failed and
// g_backend stayed null.
bool g_backendTried = false;

std::mutex g_faultMutex;
// Scanned front to back; the first active entry that matches decides.
std::vector<YHB_Fault> g_faults;

// Asks the back end for its fixture faults outside the fault lock, then appends them behind the
// faults already present.
void adoptBackend(std::shared_ptr<YHB_Backend> backend) {
  std::vector<YHB_Fault> fixture;
  if (backend) fixture = backend->fixtureFaults();
  std::lock_guard<std::mutex> lock(g_faultMutex);
  g_faults.insert(g_faults.end(), fixture.begin(), fixture.end());
}

// POSIX extended regular expression search; a bad pattern matches nothing.
bool matches(const std::string& pattern, const std::string& subject) {
  regex_t re;
  // The pattern is compiled again on every call and freed before returning.
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool found = regexec(&re, subject.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// Entries with count 0 are spent and skipped; a positive count is lowered per use and a negative
// one is never lowered. With count 2 the next two matching calls fail and the third goes through;
// a matched fault whose status is 0 still uses up one count.
int injected(const char* operation, const std::string& subject) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  for (YHB_Fault& f : g_faults) {
    if (f.count == 0 || f.operation != operation) continue;
    if (!f.pattern.empty() && !matches(f.pattern, subject)) continue;
    if (f.count > 0) --f.count;
    return f.status;
  }
  return YHB_OK;
}

// ---- translations -----------------------------------------------------------

// Translations of recent texts: a request's statements are translated again
// on every request, and the translation depends on nothing but the text.
struct KeptTranslation {
  // Refusals are kept too, so a text once refused is refused again with the same reason and
  // without translating it.
  int rc = YHB_OK;
  YHB_Translation translation;
  std::string error;
};

std::mutex g_translationsMutex;
std::unordered_map<std::string, KeptTranslation> g_translations;
// When the map holds 128 texts it is emptied as a whole before the next one is stored.
constexpr size_t kMaxTranslations = 128;

// Translation runs outside the lock, so two threads may translate one text at once; emplace leaves
// an entry already stored in place, which is harmless because both results come from the same
// text.
int translate(const std::string& sql, YHB_Translation* out, std::string* error) {
  {
    std::lock_guard<std::mutex> lock(g_translationsMutex);
    auto kept = g_translations.find(sql);
    if (kept != g_translations.end()) {
      *out = kept->second.translation;
      *error = kept->second.error;
      return kept->second.rc;
    }
  }
  KeptTranslation made;
  made.rc = YHB_Translate(sql, &made.translation, &made.error);
  *out = made.translation;
  *error = made.error;
  int rc = made.rc;
  std::lock_guard<std::mutex> lock(g_translationsMutex);
  if (g_translations.size() >= kMaxTranslations) g_translations.clear();
  g_translations.emplace(sql, std::move(made));
  return rc;
}

// ---- asynchronous completion ------------------------------------------------

std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
// Read by completeLater under g_holdMutex; Request::dropped shares that mutex and the condition
// variable.
bool g_held = false;

// ---- objects ---------------------------------------------------------------

struct Lookup : YHB_Object {
  Lookup() : YHB_Object(kLookup) {}
  // SQL1_LbLookup hands out c_str() pointers into `hub.node` and `hub.address`, so they stay valid
  // exactly as long as this object.
  YHB_HubInfo hub;
};

struct Path : YHB_Object {
  Path() : YHB_Object(kPath) {}
  YHB_HubInfo hub;
  // True only when the logon's user and password fields equal the default logon block byte for
  // byte.
  bool shared = false;
  // Values set here take precedence over the hub's attributes in SQL1_QueryPathAttribute.
  std::map<int, int32_t> set;  // attributes 9 and 10
};

struct Statement : YHB_Object {
  Statement() : YHB_Object(kStatement) {}
  std::string hubSql;
  // Shared with each request made from the statement, so dropping the statement leaves those
  // requests runnable.
  std::shared_ptr<YHB_Statement> prepared;
};

struct Request : YHB_Object {
  Request() : YHB_Object(kRequest) {}
  // The worker thread uses this request, so it must have ended before the members go.
  ~Request() override { waitWorker(); }

  std::string hubSql;
  std::shared_ptr<YHB_Statement> prepared;
  std::shared_ptr<YHB_Backend> backend;  // kept alive while the request lives
  YHB_Completion notify;
  bool async = false;
  // Both descriptors are built from the back-end statement's columns at creation;
  // SQL1_DescribeInput/Output hand out pointers to them.
  YHB_Descriptor input;
  YHB_Descriptor output;
  // All result rows of the last run; `next` indexes the row the next fetch returns. Both are
  // guarded by `mutex`.
  std::vector<YHB_Row> rows;
  size_t next = 0;
  bool open = false;
  std::thread worker;
  std::mutex mutex;
  bool dropped = false;  // guarded by g_holdMutex

  // Setting `dropped` under g_holdMutex and waking waiters makes a completion held by
  // YHB_HoldCompletions return without calling its routine; a statement still running is not
  // interrupted, and join waits for it.
  void waitWorker() {
    {
      std::lock_guard<std::mutex> lock(g_holdMutex);
      dropped = true;
    }
    g_holdChanged.notify_all();
    if (worker.joinable()) worker.join();
  }
};

// An injected open fault returns before the run and leaves earlier rows untouched; otherwise the
// rows replace the old ones and `next` restarts at 0 even when run failed.
int execute(Request* r, const std::vector<YHB_Cell>& input) {
  int rc = injected("open", r->hubSql);
  if (rc != YHB_OK) return rc;
  std::vector<YHB_Row> rows;
  rc = r->prepared->run(input, &rows);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->rows = std::move(rows);
  r->next = 0;
  return rc;
}

// Runs on the worker thread: the statement runs first, then the thread waits while completions are
// held unless the request is dropped meanwhile.
void completeLater(Request* r, std::vector<YHB_Cell> input) {
  int status = execute(r, input);
  {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_holdChanged.wait(lock, [r] { return !g_held || r->dropped; });
    if (r->dropped) return;  // a dropped request gets no call-back
  }
  // Called without any lock, so the routine may make library calls on other objects.
  r->notify.routine(status, r->notify.argument);
}

}  // namespace

// ---- settings ----------------------------------------------------------------

void YHB_ReloadSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  const char* user = std::getenv("YHB_DEFAULT_USER");
  const char* password = std::getenv("YHB_DEFAULT_PASSWORD");
  fill16(g_defaultLogon.userid, user ? user : "YSZ");
  fill16(g_defaultLogon.password, password ? password : "");
  fill16(g_defaultLogon.clientHost, "");
  g_settingsRead = true;
}

// Returns the same global block each time; a later YHB_ReloadSettings rewrites it in place.
const YHB_Logon* sql1cpli() {
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_settingsRead) return &g_defaultLogon;
  }
  YHB_ReloadSettings();
  return &g_defaultLogon;
}

// ---- back end ----------------------------------------------------------------

void YHB_SetBackend(std::shared_ptr<YHB_Backend> backend) {
  {
    std::lock_guard<std::mutex> lock(g_backendMutex);
    g_backend = backend;
    // Installing none clears the flag, so the next YHB_GetBackend reads YHB_DATABASE again.
    g_backendTried = backend != nullptr;
  }
  adoptBackend(backend);
}

// Only the first call after a reset opens the SQLite file, and only when YHB_DATABASE is set and
// not empty; a failed open is traced once and null is returned from then on.
std::shared_ptr<YHB_Backend> YHB_GetBackend() {
  std::shared_ptr<YHB_Backend> opened;
  {
    std::lock_guard<std::mutex> lock(g_backendMutex);
    if (g_backendTried) return g_backend;
    g_backendTried = true;
    const char* file = std::getenv("YHB_DATABASE");
    if (file && *file) {
      std::string error;
      g_backend = YHB_OpenSqliteBackend(file, &error);
      if (!g_backend) {
        QTR1_FUNCTION("YHB_GetBackend");
        QTR1_TRACE_IF(QTR1_ERROR, "Error: hub database %s cannot be opened: %s", file, error.c_str());
      }
    }
    opened = g_backend;
  }
  // Runs only on the call that tried the open, so fixture faults are added once per adoption.
  adoptBackend(opened);
  return opened;
}

void YHB_HoldCompletions() {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  g_held = true;
}

void YHB_ReleaseCompletions() {
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_held = false;
  }
  g_holdChanged.notify_all();
}

// Appended behind the faults already present, so an earlier matching fault for the same operation
// is used first.
void YHB_InjectFault(const YHB_Fault& fault) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  g_faults.push_back(fault);
}

void YHB_ClearFaults() {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  // Fixture faults go as well and come back only when a back end is adopted again.
  g_faults.clear();
}

// ---- location ----------------------------------------------------------------

int SQL1_LbLookup(uint32_t /*flags*/, const char* hubName, const char** nodeName,
                  const char** socketAddress, int* count, YHB_Handle* lookup) {
  if (!hubName || !nodeName || !socketAddress || !count || !lookup) return YHB_BAD_ARGUMENT;
  // An injected fault or a missing back end returns without touching `*count`; only a refused
  // look-up sets it to 0.
  int rc = injected("lookup", hubName);
  if (rc != YHB_OK) return rc;
  auto backend = YHB_GetBackend();
  if (!backend) return YHB_NOT_LOCATED;
  auto* object = new Lookup();
  rc = backend->lookupHub(hubName, false, &object->hub);
  if (rc != YHB_OK) {
    delete object;
    *count = 0;
    return rc;
  }
  *lookup = registerObject(object);
  *nodeName = object->hub.node.c_str();
  *socketAddress = object->hub.address.c_str();
  *count = 1;
  return YHB_OK;
}

int SQL1_DestroyLbLookup(YHB_Handle* lookup) {
  int rc = YHB_BAD_ARGUMENT;
  Lookup* object = lookup ? resolve<Lookup>(*lookup, YHB_Object::kLookup, &rc) : nullptr;
  if (!object) return rc;
  // Afterwards the caller's handle is reset, so destroying through the same variable again gives
  // YHB_STALE_HANDLE.
  if (unregisterObject(object)) delete object;
  *lookup = YHB_Handle();
  return YHB_OK;
}

// ---- paths -------------------------------------------------------------------

int sql1cpth(const char* pathText, const YHB_Logon* logon, YHB_Handle* path) {
  if (!pathText || !logon || !path) return YHB_BAD_ARGUMENT;
  auto backend = YHB_GetBackend();
  if (!backend) return YHB_NO_BACKEND;
  std::string text = pathText;
  // The unique_ptr frees the path on every early return; it is released only once logon succeeded.
  auto object = std::make_unique<Path>();
  int rc;
  size_t socket = text.find("NCS:{SOCKET=");
  if (socket != std::string::npos) {
    // 12 is the length of "NCS:{SOCKET="; with "NCS:{SOCKET=abc} QY/DS:{}" the address looked up
    // is "abc".
    size_t start = socket + 12;
    size_t end = text.find('}', start);
    if (end == std::string::npos) return YHB_BAD_ARGUMENT;
    rc = backend->lookupHubByAddress(text.substr(start, end - start), &object->hub);
  } else if (text.compare(0, 6, "QY/DS:") == 0) {
    std::string local;
    if (!yhb::localHubName(&local)) return YHB_NOT_LOCATED;
    rc = backend->lookupHub(local, true, &object->hub);
  } else {
    return YHB_BAD_ARGUMENT;
  }
  if (rc != YHB_OK) return rc;
  const YHB_Logon* standard = sql1cpli();
  // Compares whole 16-byte fields, so a zero-filled "YSZ" does not match the blank-filled default
  // and is checked as an own logon.
  object->shared = std::memcmp(logon->userid, standard->userid, 16) == 0 &&
                   std::memcmp(logon->password, standard->password, 16) == 0;
  std::string user = bounded(logon->userid);
  // The fault subject is the trimmed user id; an injected fault skips the back end's logon.
  rc = injected("logon", user);
  if (rc == YHB_OK) rc = backend->logon(user, bounded(logon->password), object->shared);
  if (rc != YHB_OK) return rc;
  *path = registerObject(object.release());
  return YHB_OK;
}

int SQL1_QueryPathAttribute(YHB_Handle handle, int attribute, int32_t* value) {
  int rc;
  Path* path = resolve<Path>(handle, YHB_Object::kPath, &rc);
  if (!path) return rc;
  // The handle is checked before `value`, so a stale handle with a null `value` still gives
  // YHB_STALE_HANDLE.
  if (!value) return YHB_BAD_ARGUMENT;
  auto set = path->set.find(attribute);
  if (set != path->set.end()) {
    *value = set->second;
    return YHB_OK;
  }
  auto hub = path->hub.attributes.find(attribute);
  if (hub == path->hub.attributes.end()) return YHB_BAD_ARGUMENT;
  *value = hub->second;
  return YHB_OK;
}

int SQL1_SetPathAttribute(YHB_Handle handle, int attribute, int32_t value) {
  int rc;
  Path* path = resolve<Path>(handle, YHB_Object::kPath, &rc);
  if (!path) return rc;
  // Only the client's two attributes may be set; the hub's attributes are refused.
  if (attribute != YHB_ATTR_CODEPAGE && attribute != YHB_ATTR_OPTIONS) return YHB_BAD_ARGUMENT;
  path->set[attribute] = value;
  return YHB_OK;
}

int SQL1_DropPath(YHB_Handle* handle) {
  int rc = YHB_BAD_ARGUMENT;
  Path* path = handle ? resolve<Path>(*handle, YHB_Object::kPath, &rc) : nullptr;
  if (!path) return rc;
  // Statements and requests keep no reference to the path, so they go on working after it is
  // dropped.
  if (unregisterObject(path)) delete path;
  *handle = YHB_Handle();
  return YHB_OK;
}

// ---- statements and requests ---------------------------------------------------

int SQL1_Prepare(YHB_Handle pathHandle, const char* sql, YHB_Handle* statement) {
  int rc;
  Path* path = resolve<Path>(pathHandle, YHB_Object::kPath, &rc);
  if (!path) return rc;
  if (!sql || !statement) return YHB_BAD_ARGUMENT;
  // The fault check comes before the back end and translation, so an injected prepare fault fires
  // even with no hub configured.
  rc = injected("prepare", sql);
  if (rc != YHB_OK) return rc;
  auto backend = YHB_GetBackend();
  if (!backend) return YHB_NO_BACKEND;
  YHB_Translation translation;
  std::string error;
  rc = translate(sql, &translation, &error);
  std::unique_ptr<YHB_Statement> prepared;
  // The back end is asked only when translation succeeded; when it refuses, `error` is empty in
  // the trace.
  if (rc == YHB_OK) rc = backend->prepare(sql, translation, &prepared);
  if (rc != YHB_OK) {
    QTR1_FUNCTION("SQL1_Prepare");
    QTR1_TRACE_IF(QTR1_ERROR, "Error: statement refused (%d) %s: %s", rc, error.c_str(), sql);
    return rc;
  }
  auto* object = new Statement();
  object->hubSql = sql;
  object->prepared = std::move(prepared);
  *statement = registerObject(object);
  return YHB_OK;
}

int SQL1_CreateRequest(YHB_Handle pathHandle, YHB_Handle statementHandle, uint32_t /*word*/,
                       const YHB_Completion* notify, YHB_Handle* request, YHB_Handle* result) {
  int rc;
  // The path is only checked for validity; the request does not keep it.
  Path* path = resolve<Path>(pathHandle, YHB_Object::kPath, &rc);
  if (!path) return rc;
  Statement* statement = resolve<Statement>(statementHandle, YHB_Object::kStatement, &rc);
  if (!statement) return rc;
  if (!request) return YHB_BAD_ARGUMENT;
  // Only kind 2 with a routine makes the request asynchronous; any other record is refused.
  if (notify && (notify->kind != YHB_NOTIFY_ROUTINE || !notify->routine)) return YHB_BAD_ARGUMENT;
  rc = injected("create", statement->hubSql);
  if (rc != YHB_OK) return rc;
  auto* object = new Request();
  object->hubSql = statement->hubSql;
  object->prepared = statement->prepared;
  object->backend = YHB_GetBackend();
  if (notify) {
    object->notify = *notify;
    object->async = true;
  }
  yhb::buildDescriptor(object->prepared->inputs(), &object->input);
  yhb::buildDescriptor(object->prepared->outputs(), &object->output);
  *request = registerObject(object);
  // Rows are fetched through the request handle itself.
  if (result) *result = *request;
  return YHB_OK;
}

int SQL1_DescribeInput(YHB_Handle handle, YHB_Descriptor** input) {
  int rc;
  Request* r = resolve<Request>(handle, YHB_Object::kRequest, &rc);
  if (!r) return rc;
  if (!input) return YHB_BAD_ARGUMENT;
  *input = &r->input;
  return YHB_OK;
}

int SQL1_DescribeOutput(YHB_Handle handle, YHB_Descriptor** row) {
  int rc;
  Request* r = resolve<Request>(handle, YHB_Object::kRequest, &rc);
  if (!r) return rc;
  if (!row) return YHB_BAD_ARGUMENT;
  *row = &r->output;
  return YHB_OK;
}

int SQL1_Open(YHB_Handle handle, const YHB_Descriptor* input) {
  int rc;
  Request* r = resolve<Request>(handle, YHB_Object::kRequest, &rc);
  if (!r) return rc;
  // A second open before SQL1_Close gives YHB_WRONG_STATE.
  if (r->open) return YHB_WRONG_STATE;
  if (r->worker.joinable()) r->worker.join();  // a previous asynchronous run
  const YHB_Descriptor* in = input ? input : &r->input;
  // The descriptor needs at least one entry per input; with 2 inputs and 3 entries the first 2 are
  // used.
  if (in->entry.size() < r->prepared->inputs().size()) return YHB_BAD_ARGUMENT;
  std::vector<YHB_Cell> cells;
  for (size_t i = 0; i < r->prepared->inputs().size(); ++i) cells.push_back(yhb::entryToCell(in->entry[i]));
  // Asynchronous: the request is marked open before the run and 0 is returned, whatever the run's
  // status; synchronous: open only when the run succeeded.
  if (r->async) {
    r->open = true;
    r->worker = std::thread(completeLater, r, std::move(cells));
    return YHB_OK;
  }
  rc = execute(r, cells);
  if (rc == YHB_OK) r->open = true;
  return rc;
}

int SQL1_Fetch(YHB_Handle handle, YHB_Descriptor* row) {
  int rc;
  Request* r = resolve<Request>(handle, YHB_Object::kRequest, &rc);
  if (!r) return rc;
  if (!r->open) return YHB_WRONG_STATE;
  // Joining here makes a fetch on an asynchronous request wait until its run ended.
  if (r->worker.joinable()) r->worker.join();  // rows exist once the run ended
  rc = injected("fetch", r->hubSql);
  if (rc != YHB_OK) return rc;
  YHB_Descriptor* out = row ? row : &r->output;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (r->next >= r->rows.size()) return YHB_NO_MORE_ROWS;
  const YHB_Row& cells = r->rows[r->next++];
  // Copies only as many cells as both sides have: a 3-cell row into 2 entries fills 2 and drops
  // the third, and surplus entries keep their old contents.
  size_t n = std::min(cells.size(), out->entry.size());
  for (size_t i = 0; i < n; ++i) yhb::cellToEntry(cells[i], &out->entry[i]);
  return YHB_OK;
}

int SQL1_Close(YHB_Handle handle) {
  int rc;
  Request* r = resolve<Request>(handle, YHB_Object::kRequest, &rc);
  if (!r) return rc;
  // An injected close fault leaves the request open with its rows.
  if (!r->open) return YHB_WRONG_STATE;
  rc = injected("close", r->hubSql);
  if (rc != YHB_OK) return rc;
  if (r->worker.joinable()) r->worker.join();
  r->open = false;
  std::lock_guard<std::mutex> lock(r->mutex);
  // After closing, a fetch gives YHB_WRONG_STATE and a new open runs the statement again.
  r->rows.clear();
  r->next = 0;
  return YHB_OK;
}

int SQL1_DropRequest(YHB_Handle* handle) {
  int rc = YHB_BAD_ARGUMENT;
  Request* r = handle ? resolve<Request>(*handle, YHB_Object::kRequest, &rc) : nullptr;
  if (!r) return rc;
  // A completion still held is released without its routine being called.
  if (unregisterObject(r)) delete r;  // waits for a running completion
  *handle = YHB_Handle();
  return YHB_OK;
}

int SQL1_DropStatement(YHB_Handle* handle) {
  int rc = YHB_BAD_ARGUMENT;
  Statement* s = handle ? resolve<Statement>(*handle, YHB_Object::kStatement, &rc) : nullptr;
  if (!s) return rc;
  // Requests made from the statement keep its back-end statement through their shared pointer.
  if (unregisterObject(s)) delete s;
  *handle = YHB_Handle();
  return YHB_OK;
}
