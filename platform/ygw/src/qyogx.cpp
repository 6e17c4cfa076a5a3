/*
 * Provides qyogx, the base of table request objects, which keeps its own copy of a request's
 * parameters and coded filter and collects sampled rows for delivery. Rows go into a per-thread
 * RowBuffer picked by current(): the sampling thread, set through
 * ygw_framework_access::setSampling, always uses _main, while other threads use a producer buffer
 * created by UseHandle and removed by the matching Drop. InsertRow and AddData append to that
 * buffer, and Dispatch sends rows not yet dispatched to the framework's RequestRecord. The filter
 * is evaluated by CheckForException through the overridable ColumnIsException, helped by the
 * IsException comparisons. Where both locks are taken, Framework::mu is taken before _rowLock.
 */
#include "qyogx.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "automation_capsule.h"
#include "compare.h"
#include "framework.h"
#include "qtr1.h"
#include "table_manager.h"

QTR1_UNIT("ygw", "06.10");

using ygw::Framework;
using ygw::RequestRecord;

qyogx::qyogx(RequestDetail* detail, ContextInfo* context, TableManager* manager)
    : _manager(manager),
      _record(context ? context->record : nullptr),
      _handle(0),
      _interval(0),
      _sampleType(IntfSampleType_undefined),
      _history(0),
      _automation(0),
      _subnodeCursor(0),
      _filterCursor(0),
      _rowSize(0),
      _allocDefault(1) {
  // The manager's names come first and a non-empty name in the detail overrides them.
  if (manager) {
    _appl = manager->ApplicationName();
    _table = manager->TableName();
  }
  if (!detail) return;
  if (!detail->appl.empty()) _appl = detail->appl;
  if (!detail->table.empty()) _table = detail->table;
  _situation = detail->situation;
  _destination = detail->destination;
  _handle = detail->handle;
  _interval = detail->interval;
  _sampleType = static_cast<_IntfSampleType>(detail->sampleType);
  _history = detail->history;
  _automation = detail->automation;
  _subnodes = detail->subnodes;
  _filter = detail->filter;
  _filterValues = detail->values;
  // The value pointers are set after copying, so each entry points into this object's
  // _filterValues, not the detail's. findCondition depends on that address.
  for (size_t i = 0; i < _filter.size(); i++) _filter[i].value = _filterValues[i].data();
}

qyogx::~qyogx() = default;

void qyogx::PrintSelf() {
  QTR1_FUNCTION("qyogx::PrintSelf");
  if (qtr1_mask & QTR1_FLOW) {
    QTR1_Printf(&qtr1_entry, "qyogx @%p <%lu,%lu>", static_cast<void*>(this), SampleCount(),
                _handle);
    QTR1_Printf(&qtr1_entry, "\t::appl=%s,table=%s,interval=%d,samptype=%d", _appl.c_str(),
                _table.c_str(), _interval * 1000, static_cast<int>(_sampleType));
    DumpThresholds();
    QTR1_Printf(&qtr1_entry, "\t_data { count=%d, allocated=%d, allocSize=%d }", NumDataItems(),
                NumRowsAllocated(), AllocationDefault());
  }
  QTR1_RETURN_VOID();
}

unsigned long qyogx::NumColumns() { return 0; }

unsigned long qyogx::GetColumnInfo(ColumnInfo*, int) { return OGX_ERR_INVALID_COLUMN; }

int qyogx::ExecuteCommand(char*, int, char*) { return static_cast<int>(OGX_ERR_BAD_ARGUMENT); }

// Callers must hold _rowLock. A thread with no producer buffer writes into _main.
qyogx::RowBuffer& qyogx::current() {
  std::thread::id self = std::this_thread::get_id();
  if (self != _samplingThread) {
    auto it = _producers.find(self);
    if (it != _producers.end()) return it->second;
  }
  return _main;
}

const qyogx::RowBuffer& qyogx::current() const { return const_cast<qyogx*>(this)->current(); }

unsigned long qyogx::InsertRow(char* row) {
  QTR1_FUNCTION("qyogx::InsertRow");
  std::lock_guard<std::mutex> g(_rowLock);
  if (!row || _rowSize <= 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: InsertRow without %s for table %s",
                  row ? "a row size" : "a row", _table.c_str());
    return OGX_ERR_BAD_ARGUMENT;
  }
  RowBuffer& b = current();
  // The buffer grows by _allocDefault rows at a time. Example: allocated 10, count 10, default 10,
  // row size 16 resizes to 320 bytes and allocated becomes 20.
  if (b.count >= b.allocated) {
    int grow = _allocDefault > 0 ? _allocDefault : 1;
    try {
      b.rows.resize(static_cast<size_t>(b.allocated + grow) * _rowSize);
    } catch (const std::bad_alloc&) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: no memory for %d more rows of %d bytes", grow, _rowSize);
      return OGX_ERR_NO_MEMORY;
    }
    // allocated is raised only after the resize succeeded, so a failed allocation leaves the
    // buffer as it was.
    b.allocated += grow;
  }
  memcpy(&b.rows[static_cast<size_t>(b.count) * _rowSize], row, _rowSize);
  b.count++;
  return 0;
}

int qyogx::CheckForException(char* row) {
  // A request without conditions accepts every row.
  if (_filter.empty()) return 1;
  // AND binds closer than OR: the filter is a disjunction of AND groups.
  bool any = false;
  bool group = true;
  for (size_t i = 0; i < _filter.size(); i++) {
    ROZ1_OZUZOROVEV& e = _filter[i];
    // Once a condition in an AND group fails, the group's remaining conditions are not evaluated.
    if (group) {
      group = ColumnIsException(row, e.columnName, static_cast<_IntfOper>(e.compareOperator),
                                e.value) != 0;
    }
    // Example: A AND B OR C (the last entry's operator is 0) evaluates A, then B if A held, folds
    // that into any at the OR, then ORs in C and stops.
    bool last = i + 1 == _filter.size() || e.logicalOperator < 1;
    if (last || e.logicalOperator == OGX_LOGICAL_OR) {
      any = any || group;
      group = true;
      if (last) break;
    }
  }
  return any ? 1 : 0;
}

int qyogx::ColumnIsException(char*, char*, _IntfOper, char*) { return 0; }

int qyogx::CommandCompleted(QyogxAutomationCapsule*) { return 0; }

unsigned long qyogx::AddData(char* rows, int n) {
  unsigned long rc = 0;
  int size = RowSize();
  // The loop stops at the first InsertRow error and returns it. Rows rejected by the filter are
  // skipped without error.
  for (int i = 0; i < n && rc == 0; i++) {
    char* row = rows + static_cast<size_t>(i) * size;
    if (CheckForException(row)) rc = InsertRow(row);
  }
  return rc;
}

const char* qyogx::ApplicationName() const { return _appl.c_str(); }
const char* qyogx::TableName() const { return _table.c_str(); }
const char* qyogx::SituationName() const { return _situation.c_str(); }
const char* qyogx::DestinationNode() const { return _destination.c_str(); }
unsigned long qyogx::Handle() const { return _handle; }
int qyogx::Interval() const { return _interval; }
_IntfSampleType qyogx::_get_sampletype() const { return _sampleType; }
int qyogx::IsHistoryRequest() const { return _history; }
int qyogx::IsAutomationRequest() const { return _automation; }

unsigned long qyogx::SampleCount() const {
  // A request with no framework record, such as the command request, reports zero samples.
  if (!_record) return 0;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  return _record->samples;
}

void qyogx::ResetGetSubnode() { _subnodeCursor = 0; }

const char* qyogx::GetSubnode() {
  // Past the end this returns an empty string and keeps doing so until ResetGetSubnode.
  if (_subnodeCursor >= _subnodes.size()) return "";
  return _subnodes[_subnodeCursor++].c_str();
}

int qyogx::GetFilterInfo(ROZ1_OZUZOROVEV* entry) {
  // Reaching the end rewinds the cursor, so the next call starts again from the first entry.
  if (_filterCursor >= _filter.size()) {
    _filterCursor = 0;
    return OGX_FILTER_END;
  }
  if (entry) *entry = _filter[_filterCursor];
  _filterCursor++;
  return 0;
}

void qyogx::ResetGetFilterInfo() { _filterCursor = 0; }

void qyogx::DumpThresholds() {
  QTR1_FUNCTION("qyogx::DumpThresholds");
  if (qtr1_mask & QTR1_FLOW) {
    for (const ROZ1_OZUZOROVEV& e : _filter) {
      QTR1_Printf(&qtr1_entry, "\tcondition %s oper=%d logical=%d type=%d length=%d",
                  e.columnName, e.compareOperator, e.logicalOperator, e.dataType, e.valueLength);
    }
  }
  QTR1_RETURN_VOID();
}

// Matches by address, not content, so only a pointer taken from a filter entry's value is
// recognised.
const ROZ1_OZUZOROVEV* qyogx::findCondition(const char* value) const {
  for (const ROZ1_OZUZOROVEV& e : _filter)
    if (e.value == value) return &e;
  return nullptr;
}

namespace {

// The number a condition value stands for, by the entry's data type.
bool conditionNumber(const ROZ1_OZUZOROVEV* e, const char* value, double* real, int64_t* out,
                     bool* isReal) {
  *isReal = false;
  if (!value) return false;
  // Without a matching condition the value is read as a 4-byte integer.
  if (!e) {
    *out = ygw::readInteger(value, 4);
    return true;
  }
  switch (e->dataType) {
    case OGX_DATATYPE_VARCHAR: case OGX_DATATYPE_CHAR: case OGX_DATATYPE_CSTRING: {
      // Text is cut with trimmedLength, stripped of leading blanks, and must parse completely as a
      // decimal integer. Example: "  42" gives 42, while "4x" or all blanks fail.
      std::string text(value, ygw::trimmedLength(value, e->valueLength));
      size_t lead = text.find_first_not_of(' ');
      text = lead == std::string::npos ? std::string() : text.substr(lead);
      char* end = nullptr;
      long long v = strtoll(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') return false;
      *out = v;
      return true;
    }
    case OGX_DATATYPE_UINT2: {
      uint16_t v;
      // Each binary type refuses a stored value shorter than the type's width.
      if (e->valueLength < 2) return false;
      memcpy(&v, value, 2);
      *out = v;
      return true;
    }
    case OGX_DATATYPE_FLOAT: {
      float f;
      if (e->valueLength < 4) return false;
      memcpy(&f, value, 4);
      *real = f;
      *isReal = true;
      return true;
    }
    case OGX_DATATYPE_DOUBLE: {
      if (e->valueLength < 8) return false;
      memcpy(real, value, 8);
      *isReal = true;
      return true;
    }
    default:
      *out = ygw::readInteger(value, e->valueLength);
      return true;
  }
}

int compareNumbers(_IntfOper oper, int64_t field, const ROZ1_OZUZOROVEV* e, const char* value) {
  double real = 0;
  int64_t v = 0;
  bool isReal;
  // A value that cannot be read as a number makes the comparison fail, so the row is not an
  // exception.
  if (!conditionNumber(e, value, &real, &v, &isReal)) return 0;
  int order;
  // When the condition holds a float or double, the field is converted to double and compared as a
  // real number.
  if (isReal) {
    double f = static_cast<double>(field);
    order = f < real ? -1 : (f > real ? 1 : 0);
  } else {
    order = field < v ? -1 : (field > v ? 1 : 0);
  }
  return ygw::orderSatisfies(oper, order) ? 1 : 0;
}

}  // namespace

int qyogx::IsException(_IntfOper oper, char* field, char* value, int length) {
  if (!field || !value || length < 0) return 0;
  const ROZ1_OZUZOROVEV* e = findCondition(value);
  // With a condition, the stored value length bounds the text; without one, strlen is used and the
  // result trimmed.
  size_t vlen = e ? ygw::trimmedLength(value, e->valueLength) : strlen(value);
  if (e == nullptr) vlen = ygw::trimmedLength(value, vlen);
  size_t flen = ygw::trimmedLength(field, length);
  // LIKE matches the value as a pattern against the field; other operators turn compareTexts'
  // order into a yes or no.
  if (oper == IntfOper_LIKE) return ygw::likeMatch(value, vlen, field, flen) ? 1 : 0;
  return ygw::orderSatisfies(oper, ygw::compareTexts(field, flen, value, vlen)) ? 1 : 0;
}

int qyogx::IsException(_IntfOper oper, long field, char* value) {
  return compareNumbers(oper, field, findCondition(value), value);
}

int qyogx::IsException(_IntfOper oper, short field, char* value) {
  // Widens the short so it shares the long comparison.
  return IsException(oper, static_cast<long>(field), value);
}

int qyogx::IsException(_IntfOper oper, char* field, char* value) {
  if (!field || !value) return 0;
  const ROZ1_OZUZOROVEV* e = findCondition(value);
  int width = 4;
  if (e) {
    ColumnInfo info{};
    // The field's width and kind come from the condition's column. Text columns are compared as
    // text with the column's length.
    if (GetColumnInfoByName(&info, e->columnName) == 0) {
      if (info.type == OGX_COLUMN_TEXT || info.type == OGX_COLUMN_UTF8)
        return IsException(oper, field, value, info.length);
      // Integer widths of 1 to 8 bytes are taken from the column; otherwise 4 bytes are read.
      if (info.length > 0 && info.length <= 8) width = info.length;
    }
  }
  return IsException(oper, static_cast<long>(ygw::readInteger(field, width)), value);
}

void qyogx::SetRowSize(int bytes) {
  std::lock_guard<std::mutex> g(_rowLock);
  if (bytes < 0) bytes = 0;
  if (bytes == _rowSize) return;
  // Each buffer keeps its allocated row count, count and dispatched marks; only the bytes are laid
  // out again. A size of 0 empties the buffer instead.
  auto restride = [&](RowBuffer& b) {
    if (bytes == 0) {
      b = RowBuffer();
      return;
    }
    // Keep the held rows, each cut or zero-filled to the new size.
    std::vector<char> rows(static_cast<size_t>(b.allocated) * bytes, 0);
    // Example: shrinking rows from 8 to 4 bytes keeps each row's first 4 bytes, and growing to 12
    // zero-fills the last 4.
    int keep = bytes < _rowSize ? bytes : _rowSize;
    for (int i = 0; i < b.count && keep > 0; i++)
      memcpy(&rows[static_cast<size_t>(i) * bytes], &b.rows[static_cast<size_t>(i) * _rowSize], keep);
    b.rows.swap(rows);
  };
  restride(_main);
  for (auto& p : _producers) restride(p.second);
  _rowSize = bytes;
}

void qyogx::SetAllocationDefault(int rows) {
  std::lock_guard<std::mutex> g(_rowLock);
  // Values below 1 are raised to 1, so InsertRow always grows by at least one row.
  _allocDefault = rows > 0 ? rows : 1;
}

int qyogx::RowSize() const {
  std::lock_guard<std::mutex> g(_rowLock);
  return _rowSize;
}

int qyogx::DataSize() const { return RowSize(); }

int qyogx::AllocationDefault() const {
  std::lock_guard<std::mutex> g(_rowLock);
  return _allocDefault;
}

int qyogx::NumDataItems() const {
  std::lock_guard<std::mutex> g(_rowLock);
  return current().count;
}

int qyogx::NumRowsAllocated() const {
  std::lock_guard<std::mutex> g(_rowLock);
  return current().allocated;
}

// The pointer is into the buffer and is invalidated when InsertRow grows or SetRowSize lays out
// the buffer again.
char* qyogx::Data(int i) {
  std::lock_guard<std::mutex> g(_rowLock);
  RowBuffer& b = current();
  if (i < 0 || i >= b.count) return nullptr;
  return &b.rows[static_cast<size_t>(i) * _rowSize];
}

// The allocation is kept for reuse; only the row and dispatched counts are reset.
void qyogx::ClearCount() {
  std::lock_guard<std::mutex> g(_rowLock);
  RowBuffer& b = current();
  b.count = 0;
  b.dispatched = 0;
}

unsigned long qyogx::Dispatch() {
  std::vector<std::string> rows;
  {
    std::lock_guard<std::mutex> g(_rowLock);
    RowBuffer& b = current();
    // Only rows added since the last Dispatch are sent. They are copied under _rowLock and
    // delivered after it is released.
    for (int i = b.dispatched; i < b.count; i++)
      rows.emplace_back(&b.rows[static_cast<size_t>(i) * _rowSize], _rowSize);
    b.dispatched = b.count;
  }
  if (!_record) return OGX_ERR_NOT_OPEN;
  Framework::get().deliver(_record, std::move(rows));
  return 0;
}

qyogx* qyogx::UseHandle(unsigned long handle) {
  if (handle == 0) return nullptr;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  auto it = fw.requests.find(handle);
  if (it == fw.requests.end()) return nullptr;
  RequestRecord& r = *it->second;
  if (r.closing || !r.obj) return nullptr;
  // Uses are counted per thread. The first use on a thread creates its producer buffer, and each
  // use must be matched by a Drop on the same thread.
  if (r.uses[std::this_thread::get_id()]++ == 0) {
    std::lock_guard<std::mutex> rows(r.obj->_rowLock);
    r.obj->_producers[std::this_thread::get_id()];
  }
  return r.obj;
}

void qyogx::Drop() {
  QTR1_FUNCTION("qyogx::Drop");
  if (!_record) QTR1_RETURN_VOID();
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  auto it = _record->uses.find(std::this_thread::get_id());
  if (it == _record->uses.end()) {
    QTR1_TRACE_IF(QTR1_FLOW, "Drop of request %lu without a use on this thread", _handle);
    QTR1_RETURN_VOID();
  }
  // The last Drop on a thread removes its producer buffer, discarding rows it did not dispatch.
  if (--it->second == 0) {
    _record->uses.erase(it);
    std::lock_guard<std::mutex> rows(_rowLock);
    _producers.erase(std::this_thread::get_id());
  }
  fw.cv.notify_all();
  QTR1_RETURN_VOID();
}

void qyogx::DeferSample() {
  QTR1_FUNCTION("qyogx::DeferSample");
  if (!_record) QTR1_RETURN_VOID();
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Deferral is accepted only from the thread running this request's current sample.
  if (_record->running && _record->sampleThread == std::this_thread::get_id())
    _record->deferAsked = true;
  else
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DeferSample outside a sample of request %lu", _handle);
  QTR1_RETURN_VOID();
}

void qyogx::RedriveSample() {
  if (!_record) return;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // The framework's shared record is looked up by handle, since the request holds only a plain
  // pointer to it.
  auto it = fw.requests.find(_handle);
  if (it == fw.requests.end() || it->second->closing) return;
  fw.scheduleRunLocked(it->second);
}

int qyogx::FinishedAutomationCommand(QyogxAutomationCapsule* capsule) {
  if (!capsule) return static_cast<int>(OGX_ERR_BAD_ARGUMENT);
  Framework& fw = Framework::get();
  std::shared_ptr<ygw::ActionState> done;  // freed here when the callback has returned
  {
    std::lock_guard<std::mutex> g(fw.mu);
    auto it = fw.actions.find(capsule);
    if (it != fw.actions.end()) {
      it->second->finished = true;
      // When the callback has already returned, the state is removed here and its last reference
      // is held in done.
      if (it->second->returned) {
        done = it->second;
        fw.actions.erase(it);
      }
      fw.cv.notify_all();
    }
  }
  // CommandCompleted runs outside mu, after the waiting caller may already have been woken.
  CommandCompleted(capsule);
  // When this object is the state's own command request, freeing the state here would destroy this
  // object during its own call. Posting done to the pool moves the release onto a pool thread.
  if (done && done->commandRequest.get() == this) {
    // The command-table request finishing its own command: outlive this call.
    fw.pool.post([done] {});
  }
  return 0;
}

int qyogx::GetColumnInfoByName(ColumnInfo* info, const char* name) {
  if (!info || !name) return static_cast<int>(OGX_ERR_INVALID_COLUMN);
  // Columns are scanned by index until GetColumnInfo fails or returns no name, at most 4096 of
  // them; names match case-insensitively.
  for (int i = 0; i < 4096; i++) {
    ColumnInfo c{};
    if (GetColumnInfo(&c, i) != 0 || c.name == nullptr) break;
    if (strcasecmp(c.name, name) == 0) {
      *info = c;
      return 0;
    }
  }
  return static_cast<int>(OGX_ERR_INVALID_COLUMN);
}

void ygw_framework_access::holdRows(qyogx* obj, const std::vector<std::string>& rows) {
  std::lock_guard<std::mutex> g(obj->_rowLock);
  qyogx::RowBuffer& b = obj->_main;
  // The main buffer's earlier rows are dropped before the given rows are loaded.
  b.count = b.dispatched = 0;
  if (obj->_rowSize <= 0) return;
  size_t needed = 0;
  for (const auto& row : rows)
    if (static_cast<int>(row.size()) == obj->_rowSize) needed++;
  if (needed > static_cast<size_t>(b.allocated)) {
    b.rows.resize(needed * obj->_rowSize);
    b.allocated = static_cast<int>(needed);
  }
  for (const auto& row : rows) {
    if (static_cast<int>(row.size()) != obj->_rowSize) continue;
    memcpy(&b.rows[static_cast<size_t>(b.count) * obj->_rowSize], row.data(), row.size());
    b.count++;
  }
  // Loaded rows count as dispatched, so a later Dispatch does not send them again.
  b.dispatched = b.count;
}

void ygw_framework_access::setSampling(qyogx* obj, bool on) {
  std::lock_guard<std::mutex> g(obj->_rowLock);
  // Turning sampling off stores a default thread id, which matches no running thread.
  obj->_samplingThread = on ? std::this_thread::get_id() : std::thread::id();
}
