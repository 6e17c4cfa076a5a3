// The operations that tests and the console drive the framework with.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <strings.h>

#include "automation_capsule.h"
#include "console.h"
#include "framework.h"
#include "qtr1.h"
#include "qyogx.h"
#include "table_manager.h"
#include "ygw_test.h"

// Runs the operations that tests and the console call to drive the framework singleton: listing
// and describing tables, opening requests, sampling, draining events, closing, running commands,
// and reading or resetting settings. Most calls hold Framework::mu only briefly to read or change
// shared state. Slow work, such as building a request or describing its columns, goes to the
// framework's pool through runOnPool, and command callbacks go through pool.post; callers then
// wait at most waitMs. YGW_Open hands out the handle that YGW_Sample, YGW_Events, YGW_Close,
// YGW_Action and describeRequest look up again. Failures detected in this file return 1, with the
// reason written to err when err is not null.
QTR1_UNIT("ygw", "06.10");

using ygw::Framework;
using ygw::RequestRecord;

namespace {

// Table name of the framework's own command requests.
const char kCommandTable[] = "CLACTRMT";
const char kCommandAppl[] = "OGX";

// The request of a command issued against the agent itself.
class CommandTableRequest : public qyogx {
 public:
  using qyogx::qyogx;
  // The command request is never sampled, so it reports zero rows taken.
  unsigned long TakeSample() override { return 0; }
};

// Returns 1 so callers can write return fail(...) and report the reason and the failure code in
// one step.
int fail(std::string* err, const std::string& text) {
  if (err) *err = text;
  return 1;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Maps EQ, NE, GE, LE, LT, GT to 1 through 6 in that order, case-insensitively, and LIKE to
// IntfOper_LIKE. The return is 0 for anything else, which addCondition treats as unknown.
int operatorCode(const std::string& op) {
  static const char* const names[] = {"EQ", "NE", "GE", "LE", "LT", "GT"};
  std::string u = upper(op);
  for (int i = 0; i < 6; i++)
    if (u == names[i]) return i + 1;
  if (u == "LIKE") return IntfOper_LIKE;
  return 0;
}

// Codes one condition by its column's type into the detail's filter.
int addCondition(const YGW_TableDesc& desc, const YGW_Condition& c, RequestDetail* detail,
                 std::string* err) {
  // The operator is checked before the column, so a bad operator is reported even when the column
  // name is also wrong.
  int op = operatorCode(c.op);
  if (op == 0) return fail(err, "unknown operator " + c.op);
  const YGW_ColumnDesc* col = nullptr;
  // Column names match case-insensitively. If two columns differ only by case, the last one in
  // desc wins.
  for (const auto& d : desc.columns)
    if (strcasecmp(d.name.c_str(), c.column.c_str()) == 0) col = &d;
  if (!col) return fail(err, "table " + desc.table + " has no column " + c.column);
  std::string name = upper(col->name);
  // Longer names are refused before memcpy copies the upper-cased name and its terminator into
  // columnName.
  if (name.size() > 32) return fail(err, "column name too long: " + col->name);

  ROZ1_OZUZOROVEV e{};
  e.logicalOperator = static_cast<short>(c.logical);
  e.compareOperator = static_cast<short>(op);
  e.functionType = 0;
  memcpy(e.columnName, name.c_str(), name.size() + 1);
  std::vector<char> value;
  // A dataType of 0 means the type is taken from the column: INT2 and INT4 columns become the
  // matching integer type, and every other column is compared as CHAR.
  int type = c.dataType;
  if (type == 0) {
    bool integer = col->type == OGX_COLUMN_INT4 || col->type == OGX_COLUMN_INT2;
    type = !integer ? OGX_DATATYPE_CHAR
                    : (col->type == OGX_COLUMN_INT2 ? OGX_DATATYPE_INT2 : OGX_DATATYPE_INT4);
  }
  bool text = type == OGX_DATATYPE_VARCHAR || type == OGX_DATATYPE_CHAR || type == OGX_DATATYPE_CSTRING;
  if (op == IntfOper_LIKE && !text) return fail(err, "LIKE needs a text value: " + col->name);
  if (text) {
    // An explicit valueLength wins. Otherwise a column-typed value takes the column's length, and
    // an explicitly typed one takes the value's own length. Example: CHAR column of length 8,
    // value "ABC", no length given gives "ABC" padded with five blanks.
    size_t length = c.valueLength >= 0 ? static_cast<size_t>(c.valueLength)
                    : c.dataType == 0 ? static_cast<size_t>(col->length)
                                      : c.value.size();
    // The 32767 cap keeps the length representable in the short valueLength set further down.
    if (c.value.size() > length || length > 32767)
      return fail(err, "value longer than column " + col->name);
    value.assign(c.value.begin(), c.value.end());
    value.resize(length, ' ');
  } else if (type == OGX_DATATYPE_FLOAT || type == OGX_DATATYPE_DOUBLE) {
    char* end = nullptr;
    double v = strtod(c.value.c_str(), &end);
    // Empty text and trailing characters after the number are both refused; strtod alone would
    // accept "" as 0 and "1.5x" as 1.5.
    if (c.value.empty() || *end != '\0') return fail(err, "not a number: " + c.value);
    if (type == OGX_DATATYPE_FLOAT) {
      float f = static_cast<float>(v);
      value.assign(reinterpret_cast<char*>(&f), reinterpret_cast<char*>(&f) + 4);
    } else {
      value.assign(reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 8);
    }
  } else {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(c.value.c_str(), &end, 10);
    // ERANGE catches text beyond long long before the narrower range check below.
    if (c.value.empty() || *end != '\0' || errno == ERANGE)
      return fail(err, "not an integer: " + c.value);
    long long min = INT_MIN, max = INT_MAX;
    int width = 4;
    // Only INT2 and UINT2 narrow the range and width; every other integer type keeps the
    // INT_MIN..INT_MAX range and 4 bytes. Example: "40000" for an INT2 column exceeds SHRT_MAX and
    // fails.
    if (type == OGX_DATATYPE_INT2) min = SHRT_MIN, max = SHRT_MAX, width = 2;
    if (type == OGX_DATATYPE_UINT2) min = 0, max = USHRT_MAX, width = 2;
    if (v < min || v > max) return fail(err, "out of range for " + col->name);
    int32_t x = static_cast<int32_t>(v);
    // Copies the first width bytes of the 32-bit value as they lie in memory.
    value.assign(reinterpret_cast<char*>(&x), reinterpret_cast<char*>(&x) + width);
  }
  e.dataType = type;
  e.valueLength = static_cast<short>(value.size());
  value.push_back('\0');  // readers that take the value as a text stop here
  detail->filter.push_back(e);
  // The filter entry and its value are pushed together, so filter[i] and values[i] stay paired.
  // The qyogx constructor relies on this when it points each entry at its value.
  detail->values.push_back(std::move(value));
  return 0;
}

TableManager* managerFor(const std::string& appl, const std::string& table, std::string* err) {
  Framework& fw = Framework::get();
  // findManager reads the framework's manager list, so the lookup is done under mu.
  std::lock_guard<std::mutex> g(fw.mu);
  TableManager* m = fw.findManager(appl, table);
  if (!m) fail(err, "unknown table " + (appl.empty() ? table : appl + "." + table));
  return m;
}

std::shared_ptr<RequestRecord> openRecord(unsigned long handle, std::string* err) {
  auto r = Framework::get().findRecord(handle);
  if (!r || r->closing) fail(err, "unknown handle " + std::to_string(handle));
  return r;
}

}  // namespace

int YGW_Tables(std::vector<YGW_TableDesc>* tables, std::string* err, int waitMs) {
  QTR1_FUNCTION("YGW_Tables");
  Framework& fw = Framework::get();
  std::vector<TableManager*> managers;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    // Copies the list so each probe, which may wait up to waitMs, runs without holding mu.
    managers = fw.managers;
  }
  tables->clear();
  for (TableManager* m : managers) {
    YGW_TableDesc d;
    std::string why;
    // A failed probe is only traced; its partly filled description is still listed, and the call
    // still returns 0.
    if (fw.probeTable(m, &d, &why, waitMs) != 0) QTR1_TRACE_IF(QTR1_FLOW, "%s", why.c_str());
    tables->push_back(d);
  }
  (void)err;
  QTR1_RETURN(0);
}

int YGW_Columns(const std::string& table, YGW_TableDesc* desc, std::string* err, int waitMs) {
  // An empty application name asks managerFor to look the table up by table name alone.
  TableManager* m = managerFor("", table, err);
  if (!m) return 1;
  return Framework::get().probeTable(m, desc, err, waitMs);
}

int YGW_Open(const YGW_OpenParams& params, unsigned long* handle, std::string* err, int waitMs) {
  QTR1_FUNCTION("YGW_Open");
  Framework& fw = Framework::get();
  TableManager* m = managerFor(params.appl, params.table, err);
  if (!m) QTR1_RETURN(1);
  if (m->IsShutdown()) QTR1_RETURN(fail(err, "table " + params.table + " is shut down"));
  // Only sample types 0 through 4 are accepted; the value is stored as an int and later cast to
  // _IntfSampleType by the request.
  if (params.sampleType < 0 || params.sampleType > 4)
    QTR1_RETURN(fail(err, "sample type must be 0 to 4"));

  auto detail = std::make_shared<RequestDetail>();
  detail->appl = m->ApplicationName();
  detail->table = m->TableName();
  detail->situation = params.situation;
  detail->destination = params.destinationNode;
  detail->interval = params.interval;
  detail->sampleType = params.sampleType;
  detail->history = params.history ? 1 : 0;
  detail->subnodes = params.subnodes;
  // The table is probed only when there are conditions, since coding them needs each column's type
  // and length.
  if (!params.where.empty()) {
    YGW_TableDesc desc;
    if (fw.probeTable(m, &desc, err, waitMs) != 0) QTR1_RETURN(1);
    for (const YGW_Condition& c : params.where)
      if (addCondition(desc, c, detail.get(), err) != 0) QTR1_RETURN(1);
    // Each condition that reaches here added one entry, so the filter is not empty. Clearing the
    // last logical operator marks where CheckForException stops.
    detail->filter.back().logicalOperator = 0;  // the last entry
  }

  auto r = std::make_shared<RequestRecord>();
  r->manager = m;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    // The handle is given to both the record and the detail, so the request object and the
    // framework agree on it.
    r->handle = detail->handle = fw.nextHandle++;
  }
  auto result = std::make_shared<std::string>();
  // The task owns shared copies of detail, record and result, so they stay alive if this call
  // stops waiting after waitMs.
  bool done = fw.runOnPool(
      [&fw, m, detail, r, result] {
        ContextInfo context;
        context.record = r.get();
        qyogx* obj = nullptr;
        try {
          obj = m->CreateRequest(detail.get(), &context);
        } catch (...) {
          *result = "request factory of " + detail->table + " ended by an exception";
          return;
        }
        if (!obj) {
          *result = "table " + detail->table + " created no request";
          return;
        }
        YGW_TableDesc desc;
        desc.appl = detail->appl;
        desc.table = detail->table;
        // Column names and types are read from the new object itself, not from a probe, and are
        // cached on the record for describeRequest.
        Framework::learnColumns(obj, &desc);
        // Visible only now that the object is fully built.
        {
          std::lock_guard<std::mutex> g(fw.mu);
          r->obj = obj;
          r->desc = desc;
          fw.requests[r->handle] = r;
        }
        // The manager's request list is changed under the manager's own lock, taken after mu has
        // been released.
        m->lock();
        m->RequestList()->Add(obj);
        m->unlock();
      },
      waitMs);
  if (!done) QTR1_RETURN(fail(err, "request factory of " + params.table + " did not answer in time"));
  // A non-empty result means the task failed; success leaves it empty.
  if (!result->empty()) QTR1_RETURN(fail(err, *result));
  *handle = r->handle;
  QTR1_RETURN(0);
}

int YGW_Sample(unsigned long handle, std::vector<std::string>* rows, std::string* err,
               int waitMs) {
  Framework& fw = Framework::get();
  std::unique_lock<std::mutex> g(fw.mu);
  auto r = openRecord(handle, err);
  if (!r) return 1;
  // Each call takes the next ticket and waits until completed reaches it. A sample that finished
  // before this call therefore cannot satisfy it. Example: requested 4 and completed 4 give ticket
  // 5, so the call waits for one more run.
  uint64_t ticket = ++r->requested;
  fw.scheduleRunLocked(r);
  bool done = fw.cv.wait_for(g, std::chrono::milliseconds(waitMs),
                             [&] { return r->closing || r->completed >= ticket; });
  // Completion is tested first, so a sample that finished just as the request began closing still
  // returns its rows.
  if (r->completed >= ticket) {
    *rows = r->lastSample;
    return 0;
  }
  if (r->closing) return fail(err, "request " + std::to_string(handle) + " was closed");
  (void)done;
  // The deferred flag only picks the wording of the timeout message.
  if (r->deferred)
    return fail(err, "sample of request " + std::to_string(handle) + " deferred and not redriven in " +
                         std::to_string(waitMs) + " ms");
  return fail(err, "sample of request " + std::to_string(handle) + " did not finish in " +
                       std::to_string(waitMs) + " ms");
}

int YGW_Events(unsigned long handle, std::vector<std::string>* rows, std::string* err,
               int waitMs) {
  Framework& fw = Framework::get();
  std::unique_lock<std::mutex> g(fw.mu);
  auto r = openRecord(handle, err);
  if (!r) return 1;
  // A wait of zero or less returns whatever events are queued, possibly none, without blocking.
  if (waitMs > 0)
    fw.cv.wait_for(g, std::chrono::milliseconds(waitMs),
                   [&] { return r->closing || !r->events.empty(); });
  // The queued events are moved out and the queue is emptied, so each event is returned once.
  rows->assign(std::make_move_iterator(r->events.begin()),
               std::make_move_iterator(r->events.end()));
  r->events.clear();
  return 0;
}

int YGW_Close(unsigned long handle, std::string* err, int waitMs) {
  return Framework::get().closeRequest(handle, err, waitMs);
}

int YGW_Action(const YGW_ActionParams& params, YGW_ActionResult* result, std::string* err,
               int waitMs) {
  QTR1_FUNCTION("YGW_Action");
  Framework& fw = Framework::get();
  auto state = std::make_shared<ygw::ActionState>();
  OGX_CommandCallback callback;
  // Any byte of 0x80 or above marks the command as UTF-8 for the capsule.
  bool utf8 = std::any_of(params.command.begin(), params.command.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // A null user tells the capsule that no user was given, which differs from an empty name.
  const char* user = params.hasUser ? params.user.c_str() : nullptr;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    callback = ygw::findCallbackLocked(fw, params.command);
    if (!callback) QTR1_RETURN(fail(err, "no command callback takes <" + params.command + ">"));
    qyogx* request;
    if (params.handle != 0) {
      auto r = openRecord(params.handle, err);
      if (!r) QTR1_RETURN(1);
      // The row must index the record's last sample. Example: a last sample of 3 rows accepts rows
      // 0, 1 and 2.
      if (params.row < 0 || static_cast<size_t>(params.row) >= r->lastSample.size())
        QTR1_RETURN(fail(err, "row " + std::to_string(params.row) + " is not in the last sample of " +
                                  std::to_string(params.handle)));
      // The use count is held until the callback returns and is dropped in the pool task below.
      r->internalUses++;
      state->record = r;
      request = r->obj;
    } else {
      RequestDetail detail;
      detail.appl = kCommandAppl;
      detail.table = kCommandTable;
      detail.subnodes = params.nodes;
      detail.automation = 1;
      // With no handle, the command runs against a command-table request owned by the action state
      // and freed with it.
      state->commandRequest.reset(new CommandTableRequest(&detail, nullptr, nullptr));
      request = state->commandRequest.get();
    }
    state->capsule.reset(
        new QyogxAutomationCapsule(params.command.c_str(), user, request, params.row, params.parameter,
                                   utf8 ? 1 : 0));
    // Registering the capsule lets FinishedAutomationCommand find this state when the request
    // reports the command done.
    fw.actions[state->capsule.get()] = state;
  }
  if (state->record) {
    // The command refers to a row of the request's last sample: hold those
    // rows again, as already sent.
    std::vector<std::string> rows;
    {
      std::lock_guard<std::mutex> g(fw.mu);
      rows = state->record->lastSample;
    }
    // holdRows runs outside mu. It marks the rows as already dispatched, so they are not sent
    // again.
    ygw_framework_access::holdRows(state->record->obj, rows);
  }
  QyogxAutomationCapsule* capsule = state->capsule.get();
  fw.pool.post([&fw, state, callback, capsule] {
    int rc = 0;
    try {
      // An exception from the callback is reported as return code -1.
      rc = callback(capsule);
    } catch (...) {
      rc = -1;
    }
    std::lock_guard<std::mutex> g(fw.mu);
    state->returned = true;
    state->returnedRc = rc;
    if (state->record) state->record->internalUses--;
    // The state is removed here only if the command has already finished; otherwise
    // FinishedAutomationCommand removes it when it runs after this return.
    if (state->finished) fw.actions.erase(capsule);
    fw.cv.notify_all();
  });
  std::unique_lock<std::mutex> g(fw.mu);
  // The wait ends when either the request reports the command finished or the callback returns,
  // whichever comes first.
  bool done = fw.cv.wait_for(g, std::chrono::milliseconds(waitMs),
                             [&] { return state->finished || state->returned; });
  if (!done) QTR1_RETURN(fail(err, "command not finished in " + std::to_string(waitMs) + " ms"));
  // A result set on the capsule wins over the callback's return code.
  result->rc = capsule->ResultsSet() ? capsule->Results() : state->returnedRc;
  result->status = capsule->Status();
  result->message = capsule->Message();
  QTR1_RETURN(0);
}

std::vector<YGW_SubnodeDesc> YGW_Subnodes() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  std::vector<YGW_SubnodeDesc> out;
  for (const auto& s : fw.subnodes)
    out.push_back({s.name, s.affinity, s.product, s.version, s.hostInfo, s.hostAddr, s.registered});
  return out;
}

std::vector<std::string> YGW_Messages() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  return fw.messages;
}

YGW_IdentityDesc YGW_Identity() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  YGW_IdentityDesc d;
  d.affinities = fw.affinities;
  d.nodeType = fw.nodeType;
  d.subsystemId = fw.subsystemId;
  d.hostname = fw.hostLocked();
  d.productCode = fw.productCode;
  d.version = fw.version;
  d.loaderRegistered = fw.loader != nullptr;
  for (const auto& cb : fw.callbacks) d.commandPrefixes.push_back(cb.first);
  return d;
}

void YGW_SetConsolePort(int port) {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Any negative port is stored as -1.
  fw.consolePortOverride = port < 0 ? -1 : port;
}

void YGW_SetConsoleTokenFile(const std::string& path) {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.consoleTokenFileOverride = path;
}

int YGW_ConsolePort() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  return fw.consolePort;
}

bool YGW_WaitRunning(int waitMs) {
  Framework& fw = Framework::get();
  std::unique_lock<std::mutex> g(fw.mu);
  return fw.cv.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return fw.loopReady; });
}

void YGW_SetInternationalized(int on) {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.internationalized = on;
}

void YGW_TestReset() {
  Framework& fw = Framework::get();
  // Requests are closed and the pool stopped before managers are deleted, so no pool task can
  // still reach a deleted manager.
  fw.closeAll(YGW_DEFAULT_WAIT_MS);
  fw.pool.stop();
  std::vector<TableManager*> owned;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    owned.swap(fw.owned);
    fw.managers.clear();
  }
  // Managers are deleted outside mu.
  for (TableManager* m : owned) delete m;
  // Declared before the lock guard, so the swapped-out action states are destroyed after mu is
  // released.
  std::map<const QyogxAutomationCapsule*, std::shared_ptr<ygw::ActionState>> actions;
  std::lock_guard<std::mutex> g(fw.mu);
  actions.swap(fw.actions);
  fw.loader = nullptr;
  fw.stopHandler = nullptr;
  fw.callbacks.clear();
  fw.shutdownPending = false;
  fw.consolePortOverride = -2;
  fw.consoleTokenFileOverride.clear();
  fw.workFolder.clear();
  fw.affinities.clear();
  fw.nodeType.clear();
  fw.subsystemId.clear();
  fw.hostname.clear();
  fw.hostnameSet = false;
  fw.productCode.clear();
  fw.version.clear();
  fw.internationalized = 1;
  fw.subnodes.clear();
  fw.messages.clear();
  fw.nextHandle = 1001;
}

namespace ygw {

int describeRequest(unsigned long handle, bool refresh, YGW_TableDesc* desc, std::string* err) {
  Framework& fw = Framework::get();
  std::shared_ptr<RequestRecord> r;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    r = openRecord(handle, err);
    if (!r) return 1;
    // The cached description is reused unless a refresh is asked for or no columns have been
    // learned yet.
    if (!refresh && !r->desc.columns.empty()) {
      *desc = r->desc;
      return 0;
    }
    // The use count keeps the request in use while the pool reads its columns; the pool task drops
    // it.
    r->internalUses++;
  }
  auto out = std::make_shared<YGW_TableDesc>();
  out->appl = r->obj->ApplicationName();
  out->table = r->obj->TableName();
  // The task holds its own shared copies of r and out. On a timeout it still runs later, stores
  // the description and drops the use count.
  bool done = fw.runOnPool(
      [&fw, r, out] {
        Framework::learnColumns(r->obj, out.get());
        std::lock_guard<std::mutex> g(fw.mu);
        r->desc = *out;
        r->internalUses--;
        fw.cv.notify_all();
      },
      YGW_DEFAULT_WAIT_MS);
  if (!done) return fail(err, "table " + out->table + " did not describe its columns in time");
  *desc = *out;
  return 0;
}

}  // namespace ygw
