/*
 * Implements the request side of the agent. yqz_gravena_base takes its row size and column layout
 * from the table manager's userDataInfo and filters rows through the framework's exception check.
 * yqz_gravena_agent handles one request. Its constructor sorts the request into a request type by
 * sample type, situation name and history flag, and records each subnode as a slot. TakeSample
 * then visits the slots in order. A slot goes online (status 2) once the samples list knows its
 * original subnode name, and an offline slot is parked in the defer queue. An online slot sends
 * RULESTART once for exception samples, resolves its source name, and then either emits rows from
 * the pinned row cache or sends a demand action that defers the sample. The destructor removes
 * parked entries and, for non-demand samples, sends RULESTOP slot by slot. Slot status is only
 * read and written through the atomic acquire/release helpers.
 */
#include "yqz_gravena_agent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "dataList.h"
#include "filterText.h"
#include "qkv1.h"
#include "qtr1.h"
#include "userDataInfo.h"
#include "vuvi.h"
#include "yqz0.h"
#include "yqz_gravena_manager.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Longest original subnode name that processRuleStart accepts as its action node; the buffer gets
// one more byte for the terminator, so a 72-character name is rejected.
constexpr int kActionNodeMax = 71;
// Base size of the action parameter buffers: processDemandRequest uses it as the whole buffer,
// while processRuleStart adds 100 bytes per attribute plus 301 on top.
constexpr int kParmsSize = 4096;

// Bounded copy that always terminates: null input gives an empty string, and longer input is cut
// to size-1 bytes (size 4 and "abcdef" give "abc"); size must be at least 1.
void copyText(char* out, size_t size, const char* in) {
  if (in == nullptr) in = "";
  size_t n = strnlen(in, size - 1);
  memcpy(out, in, n);
  out[n] = '\0';
}

// Reads a filter value as an integer, copying through memcpy so the value pointer need not be
// aligned. INT2 or any 2-byte value is read as signed 16-bit before the UINT2 test, other UINT2
// values are read unsigned, and anything else shorter than 4 bytes gives 0.
int32_t filterInteger(const ROZ1_OZUZOROVEV& f) {
  if (f.value == nullptr) return 0;
  if (f.dataType == OGX_DATATYPE_INT2 || f.valueLength == 2) {
    int16_t v;
    memcpy(&v, f.value, sizeof(v));
    return v;
  }
  if (f.dataType == OGX_DATATYPE_UINT2) {
    uint16_t v;
    memcpy(&v, f.value, sizeof(v));
    return v;
  }
  if (f.valueLength < 4) return 0;
  int32_t v;
  memcpy(&v, f.value, sizeof(v));
  return v;
}

// Acquire/release pair for slot status, so stores made before a status is published are visible to
// a reader that loads that status.
int32_t loadStatus(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void storeStatus(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

}  // namespace

// ---------------------------------------------------------------------------
// yqz_gravena_base

yqz_gravena_base::yqz_gravena_base(RequestDetail* detail, ContextInfo* context,
                                   TableManager* manager)
    : qyogx(detail, context, manager),
      _tblMgr(dynamic_cast<yqz_gravena_manager*>(manager)),
      _coInfo(nullptr) {
  // If the manager is not a yqz_gravena_manager, the dynamic_cast leaves _tblMgr null and the
  // request keeps row size 0.
  QTR1_FUNCTION("yqz_gravena_base::yqz_gravena_base");
  int rowSize = 0;
  if (_tblMgr == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: yqz_gravena_manager pointer was NULL.\n");
  } else {
    _coInfo = _tblMgr->getCoInfo();
    if (_coInfo != nullptr) {
      rowSize = _coInfo->getRowSize();
      QTR1_TRACE_IF(QTR1_FLOW, "_coInfo @%p: RowSize=%d for Application<%s> Table<%s>\n",
                    static_cast<void*>(_coInfo), rowSize, ApplicationName(), TableName());
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: userDataInfo object not yet created.\n");
    }
  }
  // Row size stays 0 while the userDataInfo does not exist yet; yqz_gravena_agent::AddData later
  // sets it from each row it is handed.
  SetRowSize(rowSize);
  SetAllocationDefault(10);
}

yqz_gravena_base::~yqz_gravena_base() = default;

// Asks the manager on every call instead of using the _coInfo cached by the constructor, so that a
// userDataInfo created after construction is still found.
userDataInfo* yqz_gravena_base::coInfo() const {
  return _tblMgr != nullptr ? _tblMgr->getCoInfo() : nullptr;
}

// Prints only under flow tracing, and hex-dumps each row only when QF_Debug() is 1, stopping at
// the first null row.
void yqz_gravena_base::PrintSelf() {
  QTR1_FUNCTION("yqz_gravena_base::PrintSelf");
  if (!(qtr1_mask & QTR1_FLOW)) return;
  QTR1_Printf(&qtr1_entry, "yqz_gravena_base @%p <%u,%u>\n", static_cast<void*>(this),
              static_cast<unsigned>(Handle()), static_cast<unsigned>(SampleCount()));
  QTR1_Printf(&qtr1_entry, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n", ApplicationName(),
              TableName(), Interval(), static_cast<int>(_get_sampletype()));
  DumpThresholds();
  QTR1_Printf(&qtr1_entry, "\t_data {\n");
  QTR1_Printf(&qtr1_entry, "\t\tcount=%d, allocated=%d, allocSize=%d\n", NumDataItems(),
              NumRowsAllocated(), AllocationDefault());
  if (QF_Debug() == 1) {
    for (int i = 0; i < NumDataItems(); ++i) {
      char* row = Data(i);
      if (row == nullptr) break;
      QTR1_Printf(&qtr1_entry, "\t\t{\n");
      QTR1_Printf(&qtr1_entry, "HexDump for row #%d, length=%d\n", i, DataSize());
      YQZ0_PrintDump(row, 0, DataSize());
    }
  }
  QTR1_Printf(&qtr1_entry, "}\n");
}

// Reports one less than userDataInfo's count, so 5 columns give 4; missing column info gives 0.
unsigned long yqz_gravena_base::NumColumns() {
  QTR1_FUNCTION("yqz_gravena_base::NumColumns");
  userDataInfo* udi = coInfo();
  if (udi == nullptr || udi->getNoOfColumns() < 1) {
    QTR1_TRACE_IF(QTR1_FLOW, "Warning: column info not available for application <%s> table <%s>\n",
                  ApplicationName(), TableName());
    return 0;
  }
  return static_cast<unsigned long>(udi->getNoOfColumns() - 1);
}

// Accepts columns 0 to count-1. Offset and length are narrowed to unsigned short. Text, timestamp
// and text-enum columns map to text, and UTF8 maps to UTF8. Every other type is an integer sized
// by length: 2 bytes map to INT2, any other length to INT4.
unsigned long yqz_gravena_base::GetColumnInfo(ColumnInfo* info, int column) {
  QTR1_FUNCTION("yqz_gravena_base::GetColumnInfo");
  userDataInfo* udi = coInfo();
  if (udi == nullptr || udi->getNoOfColumns() < 1) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: _coInfo not set.\n");
    return OGX_ERR_INVALID_COLUMN;
  }
  if (info == nullptr || column < 0 || column > udi->getNoOfColumns() - 1) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: colno %d is invalid\n", column);
    return OGX_ERR_INVALID_COLUMN;
  }
  const attrInfo_t* c = udi->getColumn(column);
  info->name = c->columnName;
  info->offset = static_cast<unsigned short>(c->offset);
  info->length = static_cast<unsigned short>(c->length);
  switch (c->type) {
    case UDI_TYPE_TEXT:
    case UDI_TYPE_TIMESTAMP:
    case UDI_TYPE_TEXT_ENUM:  // a text column, whatever its enumeration
      info->type = OGX_COLUMN_TEXT;
      break;
    case UDI_TYPE_UTF8:
      info->type = OGX_COLUMN_UTF8;
      break;
    default:
      info->type = c->length == 2 ? OGX_COLUMN_INT2 : OGX_COLUMN_INT4;
      break;
  }
  return 0;
}

// Returns 0 (no exception) whenever something is missing. That covers no manager, no column info,
// a null row or column, a column name the lookup leaves at type -1, and a column whose
// offset+length runs past RowSize(). Integer columns are compared by value; text-like columns are
// compared over their length.
int yqz_gravena_base::ColumnIsException(char* row, char* column, _IntfOper oper, char* value) {
  QTR1_FUNCTION("yqz_gravena_base::ColumnIsException");
  if (_tblMgr == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: _tblMgr not set.\n");
    return 0;
  }
  userDataInfo* udi = coInfo();
  if (udi == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: coInfo cannot be resolved.\n");
    return 0;
  }
  if (row == nullptr || column == nullptr || column[0] == '\0') return 0;
  short offset = 0, length = 0, type = -1;
  udi->columnInfo(column, &offset, &length, &type);
  if (offset < 0 || offset + length > RowSize()) return 0;
  switch (type) {
    case UDI_TYPE_INTEGER:
    case UDI_TYPE_INTEGER_ENUM:
      return IsException(oper, row + offset, value);
    case UDI_TYPE_TEXT:
    case UDI_TYPE_TIMESTAMP:
    case UDI_TYPE_UTF8:
    case UDI_TYPE_TEXT_ENUM:
      return IsException(oper, row + offset, value, length);
    default:
      return 0;
  }
}

// Rows sit back to back at RowSize() stride. Each row that passes CheckForException is inserted,
// and the loop stops at the first nonzero InsertRow result, which it returns. With n=3 and a
// failing insert on row 1, row 2 is never checked.
unsigned long yqz_gravena_base::AddData(char* rows, int n) {
  unsigned long result = 0;
  for (int i = 0; i < n && result == 0; ++i) {
    char* row = rows + static_cast<size_t>(i) * static_cast<size_t>(RowSize());
    if (CheckForException(row) != 0) result = InsertRow(row);
  }
  return result;
}

// ---------------------------------------------------------------------------
// yqz_gravena_agent

yqz_gravena_agent::yqz_gravena_agent(RequestDetail* detail, ContextInfo* context,
                                     TableManager* manager)
    : yqz_gravena_base(detail, context, manager) {
  TakeSampleConstructor();
}

// Walks the slots with the error flag as a loop guard, so a flag left set by TakeSample also skips
// the removals.
yqz_gravena_agent::~yqz_gravena_agent() {
  samplesList* samples = getSamplesList();
  // Every slot's parked entries go, also when one slot's source cannot be
  // found, so that the rule stops below still go out.
  for (int i = 0; samples != nullptr && _errorFlag == 0 && i < _numOfSubNodes; ++i) {
    if (setSrcNameFromSubnodeName(i) == 0)
      samples->removeDeferRequest(_applKey, _tableName, _distInfo[i].sourceName, this);
  }
  TakeSampleDestructor();
}

// Bounds-checked slot access: any index outside 0 to _numOfSubNodes-1 gives null.
const gravenaSubnode_t* yqz_gravena_agent::getSlot(int i) const {
  return i >= 0 && i < _numOfSubNodes ? &_distInfo[i] : nullptr;
}

// A named situation is typed by sample type: exception gives SITUATION, event gives
// EVENT_SITUATION and demand gives CURRENT_ATTRIBUTES. Unnamed requests test history first, then
// demand (REPORT) and exception (LIGHT_REPORT); event and unknown types set the error flag. With
// the flag set, no slots are recorded and TakeSample returns at once.
void yqz_gravena_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yqz_gravena_agent::TakeSampleConstructor");
  _errorFlag = 0;
  _sampletype = static_cast<int32_t>(_get_sampletype());
  copyText(_applKey, sizeof(_applKey), ApplicationName());
  copyText(_tableName, sizeof(_tableName), TableName());
  _handle = static_cast<uint32_t>(Handle());
  _situationName = SituationName();
  bool named = _situationName != nullptr && _situationName[0] != '\0';
  void* self = static_cast<void*>(this);
  unsigned h = _handle;

  if (IsAutomationRequest()) QTR1_TRACE_IF(QTR1_FLOW, "Request @%p is for automation.\n", self);
  if (named) {
    switch (_sampletype) {
      case IntfSampleType_exception:
        _requestType = GRAVENA_REQ_SITUATION;
        QTR1_TRACE_IF(QTR1_FLOW, "Request<%s/%s> for Polled Situation <%s - %d> @%p/%u\n", _applKey,
                      _tableName, _situationName, Interval(), self, h);
        break;
      case IntfSampleType_event:
        _requestType = GRAVENA_REQ_EVENT_SITUATION;
        QTR1_TRACE_IF(QTR1_FLOW, "Request<%s/%s> for Event Situation <%s> @%p/%u\n", _applKey,
                      _tableName, _situationName, self, h);
        break;
      case IntfSampleType_demand:
        _requestType = GRAVENA_REQ_CURRENT_ATTRIBUTES;
        QTR1_TRACE_IF(QTR1_FLOW, "Request<%s/%s> for Current Attributes - Situation <%s>  @%p/%u\n",
                      _applKey, _tableName, _situationName, self, h);
        break;
      default:
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized Request type %d @%p/%u for situation <%s>\n",
                      _sampletype, self, h, _situationName);
        _requestType = GRAVENA_REQ_UNKNOWN;
        _errorFlag = 1;
        break;
    }
  } else if (IsHistoryRequest()) {
    _requestType = GRAVENA_REQ_HISTORY;
    QTR1_TRACE_IF(QTR1_FLOW, "Request<%s/%s> for History. Interval=%d @%p/%u\n", _applKey,
                  _tableName, Interval(), self, h);
  } else if (_sampletype == IntfSampleType_demand) {
    _requestType = GRAVENA_REQ_REPORT;
    QTR1_TRACE_IF(QTR1_FLOW, "Request<%s/%s> for Reports @%p Handle %u\n", _applKey, _tableName,
                  self, h);
  } else if (_sampletype == IntfSampleType_exception) {
    _requestType = GRAVENA_REQ_LIGHT_REPORT;
    QTR1_TRACE_IF(QTR1_FLOW, "Request<%s/%s> from BrenwickLight @%p/%u interval=%d\n", _applKey,
                  _tableName, self, h, Interval());
  } else if (_sampletype == IntfSampleType_event) {
    QTR1_TRACE_IF(QTR1_FLOW,
                  "Note: currently don't handle event requests, ignoring request<%s/%s> for @%p/%u\n",
                  _applKey, _tableName, self, h);
    _requestType = GRAVENA_REQ_UNKNOWN;
    _errorFlag = 1;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized Request type %d @%p Handle %u for <%s/%s>\n",
                  _sampletype, self, h, _applKey, _tableName);
    _requestType = GRAVENA_REQ_UNKNOWN;
    _errorFlag = 1;
  }

  // Each subnode becomes a slot, up to kMaxSubnodesPerRequest. The memset leaves offline slots at
  // status 0 and with an empty source name. originNode keeps the expanded name that emitFromCache
  // later passes on.
  samplesList* samples = getSamplesList();
  if (_errorFlag == 0) {
    ResetGetSubnode();
    for (const char* name = GetSubnode(); name != nullptr && name[0] != '\0' && _errorFlag == 0;
         name = GetSubnode()) {
      QTR1_TRACE_IF(QTR1_FLOW, "Request for SUBNODE<%d>=<%s>\n", _numOfSubNodes, name);
      if (_numOfSubNodes >= kMaxSubnodesPerRequest) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: Max subnodes %d per request has been reached.\n",
                      kMaxSubnodesPerRequest);
        break;
      }
      gravenaSubnode_t& slot = _distInfo[_numOfSubNodes];
      memset(&slot, 0, sizeof(slot));
      copyText(slot.subNodeName, sizeof(slot.subNodeName), name);
      expandNodeName(slot.subNodeName);
      memcpy(slot.originNode, slot.subNodeName, sizeof(slot.originNode));
      int index = _numOfSubNodes;
      // A subnode the samples list already knows is online at once. Resolving its source can fail,
      // which sets the error flag and ends the loop after this slot is counted.
      if (samples != nullptr && samples->getOriginalSubnodeName(slot.subNodeName, _tableName)) {
        QTR1_TRACE_IF(QTR1_FLOW, "Subnode(%s) table(%s) online.\n", slot.subNodeName, _tableName);
        storeStatus(&slot.subNodeStatus, 2);
        QTR1_TRACE_IF(QTR1_FLOW, "Subnode<%d/%s> online and correct tablename.\n", index,
                      slot.subNodeName);
        _udi = coInfo();
        if (_sampletype == IntfSampleType_exception) {
          processRuleStart(index);
          // Marks the slot so that TakeSample does not send RULESTART again for it.
          slot.ruleStartSent = 1;
        }
        _errorFlag = setSrcNameFromSubnodeName(index);
      } else {
        QTR1_TRACE_IF(QTR1_FLOW, "Subnode<%d/%s> offline.\n", index, slot.subNodeName);
      }
      ++_numOfSubNodes;
    }
  }
  // Duplicate emission on gives the construction time here and 0 otherwise; TakeSample later
  // stores the opposite: 0 with duplicates on, the sample time with them off.
  _lastSampleTime = getEmitDupRec() != 0 ? QKV1_GetTime() : 0;
  // Event requests park their slots only after all slots are recorded, and only if no slot failed.
  if (_errorFlag == 0 && _sampletype == IntfSampleType_event) startEventMonitoring();
}

// The action table's subnode names ("...dp:QAGENT.."), seen as the hub's own
// "ACT:QAGENT.." names, and their instance prefix.
void yqz_gravena_agent::expandNodeName(char* name) {
  // Example: "abcdefghdp:QAGENT42" keeps the text up to 4 characters before the marker, then gets
  // "ACT:QAGENT" and the last two characters, giving "abcdACT:QAGENT42". The result is cut to 32
  // characters.
  QTR1_FUNCTION("yqz_gravena_agent::expandNodeName");
  const char* actionTable = getActionTableName();
  if (actionTable == nullptr || strcmp(_tableName, actionTable) != 0) return;
  char* marker = strstr(name, "dp:QAGENT");
  if (marker == nullptr) return;
  QTR1_TRACE_IF(QTR1_FLOW, "QAGENT/ACTION case: changing node<%s>\n", name);
  size_t len = strlen(name);
  char last2[3] = {};
  if (len >= 2) memcpy(last2, name + len - 2, 2);
  char* start = marker - name >= 4 ? marker - 4 : name;
  char rebuilt[64];
  snprintf(rebuilt, sizeof(rebuilt), "%.*sACT:QAGENT%s", static_cast<int>(start - name), name, last2);
  copyText(name, 33, rebuilt);
  QTR1_TRACE_IF(QTR1_FLOW, "QAGENT/ACTION case: new node<%s>\n", name);

  // If the name does not start with the instance name, up to 3 instance characters just before the
  // part the name keeps are put back in front. For instance "abcdefghij" (L=10) and name "ghij_x"
  // (P=4), n=3 and from=3, giving "defghij_x". P of 0 or less, or P at or past L, leaves the name
  // as it is.
  const char* instance = YQZ0_QueryProductSpec(YQZ2_INSTANCE_NAME);
  if (instance == nullptr || instance[0] == '\0' || strncmp(name, instance, strlen(instance)) == 0)
    return;
  QTR1_TRACE_IF(QTR1_FLOW, "Warning: Instance name <%s> truncated in node <%s>\n", instance, name);
  int L = static_cast<int>(strlen(instance));
  const char* underscore = strchr(name, '_');
  int P = underscore != nullptr ? static_cast<int>(underscore - name) : -1;
  if (P <= 0) return;
  int n = L - P < 3 ? L - P : 3;
  int from = L - P - n;
  if (n <= 0 || from < 0 || from >= L) return;
  snprintf(rebuilt, sizeof(rebuilt), "%.*s%s", n, instance + from, name);
  copyText(name, 33, rebuilt);
  QTR1_TRACE_IF(QTR1_FLOW, "QAGENT/ACTION case: expanded node <%s>\n", name);
}

void yqz_gravena_agent::startEventMonitoring() {
  // Parks each slot as an event request, stopping at the first slot that sets the error flag.
  for (int i = 0; i < _numOfSubNodes && _errorFlag == 0; ++i) eventMonitoring(i);
}

void yqz_gravena_agent::eventMonitoring(int slot) { deferOfflineSlot(slot, 1); }

// An offline slot of this application is parked until its subnode is
// online. Returns the error flag.
int yqz_gravena_agent::deferOfflineSlot(int index, short eventRequest) {
  QTR1_FUNCTION("yqz_gravena_agent::deferOfflineSlot");
  gravenaSubnode_t& slot = _distInfo[index];
  // Acts only on status 0. Each TakeSample that finds the slot still offline calls this again.
  if (loadStatus(&slot.subNodeStatus) != 0) return _errorFlag;
  samplesList* samples = getSamplesList();
  if (samples == nullptr) return _errorFlag;
  // The slot's application key comes from its subnode name. A failure stores the routine's own
  // code as the error flag, not 1.
  int rc = YQZA_GetApplKeyFromSubNodeName(slot.subNodeName, slot.applKey);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "YQZA_GetApplKeyFromSubNodeName returned error code [%d] for applKey<%s> originnode<%s>\n",
                  rc, _applKey, slot.subNodeName);
    _errorFlag = rc;
    return _errorFlag;
  }
  // A slot of another application is left unparked, and this is not treated as an error.
  if (strcmp(slot.applKey, _applKey) != 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "<@%p> HIST subnode<%s> not part of applKey<%s>\n",
                  static_cast<void*>(this), slot.subNodeName, _applKey);
    return _errorFlag;
  }
  if (samples->requestDefer(slot.applKey, slot.subNodeName, this, _handle, eventRequest) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: requestDefer<%s/%s/%s> failed.\n", slot.applKey,
                  _tableName, slot.subNodeName);
    _errorFlag = 1;
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Request<@%p - %d> for <%s/%s/%s> added to defer queue.\n",
                  static_cast<void*>(this), index, slot.applKey, _tableName, slot.subNodeName);
  }
  return _errorFlag;
}

// The source name is cached in the slot: once set, no lookup is made. Returns 1 when the samples
// list does not know the subnode/table pair or no source can be derived; a longer source name is
// cut to the field.
int yqz_gravena_agent::setSrcNameFromSubnodeName(int index) {
  QTR1_FUNCTION("yqz_gravena_agent::setSrcNameFromSubnodeName");
  gravenaSubnode_t& slot = _distInfo[index];
  QTR1_TRACE_IF(QTR1_DETAIL, "subnodeName<%s>\n", slot.subNodeName);
  if (slot.sourceName[0] != '\0') {
    QTR1_TRACE_IF(QTR1_DETAIL, "SourceName was already set to <%s>\n", slot.sourceName);
    return 0;
  }
  samplesList* samples = getSamplesList();
  char* original = samples != nullptr ? samples->getOriginalSubnodeName(slot.subNodeName, _tableName)
                                      : nullptr;
  if (original == nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL,
                  "Warning: could not find original subnodeName from node<%s> table<%s> combination.\n",
                  slot.subNodeName, _tableName);
    return 1;
  }
  char* source = YQZA_GetSrcNameFromSubNodeName(original);
  if (source == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find sourceName from <%s>\n", original);
    return 1;
  }
  copyText(slot.sourceName, sizeof(slot.sourceName), source);
  QTR1_TRACE_IF(QTR1_DETAIL, "SourceName set to <%s>\n", slot.sourceName);
  return 0;
}

// With no pinned cache nothing is emitted and 0 is returned. t is the since-time handed to
// emitToOGX; report and current-attribute paths pass 0.
int yqz_gravena_agent::emitFromCache(int index, time_t t) {
  gravenaSubnode_t& slot = _distInfo[index];
  if (slot.dataL == nullptr) return 0;
  return slot.dataL->emitToOGX(this, slot.originNode, t);
}

// Always returns 0; failures show only in _errorFlag, which later calls and the destructor test.
unsigned long yqz_gravena_agent::TakeSample() {
  QTR1_FUNCTION("yqz_gravena_agent::TakeSample");
  samplesList* samples = getSamplesList();
  if (_errorFlag != 0 || samples == nullptr) return 0;
  _udi = coInfo();
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> TakeSample request for %d subNode(s). userDataInfo<@%p>\n",
                static_cast<void*>(this), _numOfSubNodes, static_cast<void*>(_udi));
  ClearCount();
  // Output debug 'Y' raises the per-request traces to error level, so they appear under error
  // tracing alone.
  const bool debug = getOutputDebug() == 'Y';
  // One sample time for all slots: rows newer than the previous sample.
  const time_t since = _lastSampleTime;
  for (int i = 0; i < _numOfSubNodes; ++i) {
    gravenaSubnode_t& slot = _distInfo[i];
    // Promotes a slot that was offline once the samples list knows its subnode for this table,
    // such as after a redrive or a source coming online.
    if (loadStatus(&slot.subNodeStatus) == 0 &&
        samples->getOriginalSubnodeName(slot.subNodeName, _tableName) != nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW, "Subnode(%s) table(%s) online.\n", slot.subNodeName, _tableName);
      storeStatus(&slot.subNodeStatus, 2);
    }
    int status = loadStatus(&slot.subNodeStatus);
    QTR1_TRACE_IF(QTR1_FLOW, "<@%p> subNodeStatus=%d\n", static_cast<void*>(this), status);
    if (status != 2) {
      deferOfflineSlot(i, 0);
      continue;
    }
    // A slot that came online after construction gets its RULESTART here. A failure ends the whole
    // sample, leaving the remaining slots unvisited this time.
    if (_sampletype == IntfSampleType_exception && !slot.ruleStartSent) {
      if (processRuleStart(i) != 0) {
        _errorFlag = 1;
        return 0;
      }
      slot.ruleStartSent = 1;
    }
    // The flag is overwritten for each slot, so a source that cannot be resolved skips only this
    // slot, and a later slot that resolves clears the flag.
    _errorFlag = setSrcNameFromSubnodeName(i);
    if (_errorFlag != 0) continue;
    // The cache is pinned for this slot's turn: the source may go offline
    // meanwhile. Released with no lock held (registry lock taken).
    pinnedRowCache pinned(samples, samples->acquireDataList(_applKey, _tableName, slot.sourceName));
    slot.dataL = pinned.rows;
    // Only demand report 'N' skips a missing cache; with other settings the request-type handling
    // still runs, and emitFromCache then emits nothing.
    if (slot.dataL == nullptr && getDemandReport() == 'N') {
      QTR1_TRACE_IF(QTR1_DETAIL, "<@%p> _distInfo.dataL was NULL for <%s/%s/%s>\n",
                    static_cast<void*>(this), _applKey, _tableName, slot.sourceName);
      if ((qtr1_mask & QTR1_DETAIL) && QF_Debug() == 1) samples->printList();
      continue;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "<@%p> _distInfo<%d>.dataL set to @%p, _requestType %d, _deferInProgress %d\n",
                  static_cast<void*>(this), i, static_cast<void*>(slot.dataL), _requestType,
                  _deferInProgress);
    unsigned level = debug ? QTR1_ERROR : QTR1_FLOW;
    switch (_requestType) {
      case GRAVENA_REQ_SITUATION:
      case GRAVENA_REQ_REPORT:
      case GRAVENA_REQ_HISTORY:
        if (_requestType == GRAVENA_REQ_SITUATION)
          QTR1_TRACE_IF(level, "%d: Situation Request <%s>\n", _requestType, _situationName);
        else if (_requestType == GRAVENA_REQ_REPORT)
          QTR1_TRACE_IF(level, "%d: Reports Request for <%s/%s/%s>", _requestType, _applKey,
                        _tableName, slot.sourceName);
        else
          QTR1_TRACE_IF(level, "%d: History Request for _applKey <%s> _tableName <%s> _sourceName <%s>\n",
                        _requestType, _applKey, _tableName, slot.sourceName);
        // A demand action goes out only when demand reporting is 'Y', no deferral is pending and
        // the source's option is nonzero. Otherwise a pending deferral counts as answered: the
        // flag is reset and rows come from the cache. Reports take all rows (since 0); situations
        // and history take rows since the previous sample.
        if (getDemandReport() == 'Y' && _deferInProgress == 0 &&
            samples->getDemandReportingOption(_applKey, _tableName, slot.sourceName) != 0) {
          processDemandRequest(i, _requestType);
        } else {
          _deferInProgress = 0;
          emitFromCache(i, _requestType == GRAVENA_REQ_REPORT ? 0 : since);
        }
        break;
      case GRAVENA_REQ_CURRENT_ATTRIBUTES:
        QTR1_TRACE_IF(QTR1_FLOW, "%d: Current Attributes", _requestType);
        emitFromCache(i, 0);
        break;
      case GRAVENA_REQ_LIGHT_REPORT:
        QTR1_TRACE_IF(QTR1_FLOW, "%d: BrenwickLight Reports Request. interval=%d\n", _requestType,
                      Interval());
        emitFromCache(i, 0);
        break;
      case GRAVENA_REQ_UNKNOWN:
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Unknown request type: %d\n", _requestType);
        _errorFlag = 1;
        break;
      default:
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Unsupported request type: %d\n", _requestType);
        _errorFlag = 1;
        break;
    }
    slot.dataL = nullptr;  // valid only while pinned
    if (_errorFlag == 0) {
      // Set after each slot that ends without error, so the since-time of the next sample is when
      // this slot finished.
      _lastSampleTime = getEmitDupRec() != 0 ? 0 : QKV1_GetTime();
      QTR1_TRACE_IF(QTR1_FLOW, "%d rows emitted to proxy for request @%p, NumDataItems: %d\n",
                    NumDataItems(), static_cast<void*>(this), NumDataItems());
    }
  }
  return 0;
}

// Handles one row of the given size, which also becomes the request's row size. Demand samples
// insert it unfiltered; other sample types insert it only if it passes the exception check and
// return 2 otherwise. The hex dump runs whatever the result.
unsigned long yqz_gravena_agent::AddData(char* row, int rowSize) {
  QTR1_FUNCTION("yqz_gravena_agent::AddData");
  QTR1_TRACE_IF(QTR1_DETAIL, "@%p _sampletype=%d rowSize=%d\n", static_cast<void*>(this),
                _sampletype, rowSize);
  SetRowSize(rowSize);
  unsigned long result;
  if (_sampletype == IntfSampleType_demand) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Emitting IntfSampleType_demand row for request @%p\n",
                  static_cast<void*>(this));
    result = InsertRow(row);
  } else {
    QTR1_TRACE_IF(QTR1_DETAIL, "Checking whether data at @%p passed filter criteria\n",
                  static_cast<void*>(row));
    if (CheckForException(row) != 0) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Emitting: Row passed filter criteria for request @%p\n",
                    static_cast<void*>(this));
      result = InsertRow(row);
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "Emitting: Row did not pass filter criteria for request @%p\n",
                    static_cast<void*>(this));
      result = 2;
    }
  }
  if (qtr1_mask & QTR1_HEXDUMP) {
    QTR1_Printf(&qtr1_entry, "RowSize=%d, Row Emitted:", rowSize);
    YQZ0_PrintDump(row, 0, rowSize);
  }
  return result;
}

// The terms buffer gets 100 bytes per attribute plus 301. Each plain filter becomes "(attr op
// value) ". Filters on column 0 or unknown columns, and function filters, are skipped. An operator
// outside 1 to 10, or text that no longer fits, fails with 1.
int yqz_gravena_agent::buildRuleStartParms(char* parms, int size) {
  QTR1_FUNCTION("yqz_gravena_agent::buildRuleStartParms");
  userDataInfo* udi = coInfo();
  if (udi == nullptr) return 1;
  size_t termsSize = static_cast<size_t>(getMaxAttrsPerTable()) * 100 + 301;
  char* terms = static_cast<char*>(malloc(termsSize));
  if (terms == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes\n", static_cast<int>(termsSize));
    return 1;
  }
  terms[0] = '\0';
  int result = 0;
  ROZ1_OZUZOROVEV f;
  ResetGetFilterInfo();
  while (result == 0 && GetFilterInfo(&f) != OGX_FILTER_END) {
    int col = qfColumnNumber(f.columnName);
    const attrInfo_t* c = col > 0 ? udi->getColumn(col) : nullptr;
    if (c == nullptr) continue;
    QTR1_TRACE_IF(QTR1_DETAIL,
                  "ColumnName <%s> colIndex<%d> valueLen<%d> FuncType<%d> LogOper<%d> CompOper<%d>\n",
                  f.columnName, col, f.valueLength, f.functionType, f.logicalOperator,
                  f.compareOperator);
    if (f.functionType != 0) {
      QTR1_TRACE_IF(QTR1_DETAIL, "functionType<%d> ignored.\n", f.functionType);
      continue;
    }
    if (f.compareOperator < 1 || f.compareOperator > 10) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized triplet operator<%d> for situation<%s>\n",
                    f.compareOperator, _situationName);
      result = 1;
      break;
    }
    bool fits;
    // Integer columns print the filter value in decimal. Other columns print exactly valueLength
    // characters, padded or cut, so a 3-byte value "ab\0" keeps its width.
    if (c->type == UDI_TYPE_INTEGER || c->type == UDI_TYPE_INTEGER_ENUM)
      fits = appendText(terms, termsSize, "(%s %s %d) ", c->attrName, filterOperatorText(f.compareOperator),
                    static_cast<int>(filterInteger(f)));
    else
      fits = appendText(terms, termsSize, "(%s %s %-*.*s) ", c->attrName,
                    filterOperatorText(f.compareOperator), static_cast<int>(f.valueLength),
                    static_cast<int>(f.valueLength), f.value != nullptr ? f.value : "");
    if (!fits) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: RULESTART attributes exceed %d bytes for situation<%s>\n",
                    static_cast<int>(termsSize), _situationName);
      result = 1;
    }
  }
  if (result == 0) {
    size_t n = strlen(terms);
    // Drops the trailing space left by the last term. The result reads "INTERVAL=... APPLNAME=...
    // ATTRGROUP=... ATTRIBUTES=(a op 5) (b op x)".
    if (n > 0 && terms[n - 1] == ' ') terms[n - 1] = '\0';
    int written = snprintf(parms, static_cast<size_t>(size), "INTERVAL=%d APPLNAME=%s ATTRGROUP=%s ATTRIBUTES=%s",
                           Interval(), udi->getApplName(), udi->getAttrGroup(), terms);
    if (written < 0 || written >= size) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: RULESTART parameters exceed %d bytes for situation<%s>\n",
                    size, _situationName);
      result = 1;
    }
  }
  free(terms);
  return result;
}

// The action node is the original subnode name if the samples list knows it, else the slot's name.
// A name over 71 characters, missing column info or failed parameters return 1 before anything is
// sent.
int yqz_gravena_agent::processRuleStart(int index) {
  QTR1_FUNCTION("yqz_gravena_agent::processRuleStart");
  gravenaSubnode_t& slot = _distInfo[index];
  QTR1_TRACE_IF(QTR1_FLOW, "Processing RULE START request for originnode <%s> situation <%s>\n",
                slot.subNodeName, _situationName);
  samplesList* samples = getSamplesList();
  char actionNode[kActionNodeMax + 1];
  const char* original =
      samples != nullptr ? samples->getOriginalSubnodeName(slot.subNodeName, _tableName) : nullptr;
  if (original != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Saved subnode name <%s>\n", original);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: getOriginalSubnodeName(%s) returned NULL\n", slot.subNodeName);
    original = slot.subNodeName;
  }
  int nodeLen = static_cast<int>(strlen(original));
  if (nodeLen > kActionNodeMax) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: nodeName length %d <%s> is greater than actionNode length %d\n",
                  nodeLen, original, kActionNodeMax);
    return 1;
  }
  copyText(actionNode, sizeof(actionNode), original);
  if (coInfo() == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: userDataInfo pointer not set, originnode <%s> situation <%s>\n",
                  slot.subNodeName, _situationName);
    return 1;
  }
  // The same size is allocated here and passed to the builder, so the builder's snprintf bound
  // matches the allocation.
  char* parms = static_cast<char*>(malloc(kParmsSize + getMaxAttrsPerTable() * 100 + 301));
  if (parms == nullptr) return 1;
  int result = buildRuleStartParms(parms, kParmsSize + getMaxAttrsPerTable() * 100 + 301);
  if (result == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "actionParms<%s>\n", parms);
    // A fresh action ID is kept in the slot, and processRuleStop sends it again.
    slot.actionID = getNextActionID();
    if (dc_provideAction(2, _situationName, actionNode, slot.subNodeName, "RULESTART",
                         slot.actionID, 0, parms) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: %s request failed for situation<%s> node<%s>\n", "RULESTART",
                    _situationName, actionNode);
      result = 1;
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "%s: For situation<%s> node<%s> actionID<%d> distributed.\n",
                    "RULESTART", _situationName, actionNode, static_cast<int>(slot.actionID));
    }
  }
  free(parms);
  return result;
}

// Uses the action ID stored by processRuleStart. With no samples list, or a subnode the list no
// longer knows, nothing is sent and 0 is returned, so the destructor goes on to the next slot. The
// node name is cut to YQZA_SUBNODE_UNTOUCHED_MAX characters.
int yqz_gravena_agent::processRuleStop(int index) {
  QTR1_FUNCTION("yqz_gravena_agent::processRuleStop");
  samplesList* samples = getSamplesList();
  if (samples == nullptr) return 0;
  gravenaSubnode_t& slot = _distInfo[index];
  char* original = samples->getOriginalSubnodeName(slot.subNodeName, _tableName);
  if (original == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Warning: getOriginalSubnodeName(%s) returned NULL\n", slot.subNodeName);
    return 0;
  }
  char node[YQZA_SUBNODE_UNTOUCHED_MAX + 1];
  copyText(node, sizeof(node), original);
  QTR1_TRACE_IF(QTR1_FLOW, "Processing RULE STOP request for originnode<%s>\n", node);
  if (dc_provideAction(2, _situationName, node, slot.subNodeName, "RULESTOP", slot.actionID, 0,
                       nullptr) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %s request failed for situation<%s> node<%s>\n", "RULESTOP",
                  _situationName, node);
    return 1;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "%s: For situation<%s> node<%s> actionID<%d> distributed.\n", "RULESTOP",
                _situationName, node, static_cast<int>(slot.actionID));
  return 0;
}

void yqz_gravena_agent::TakeSampleDestructor() {
  // Demand samples return here, so they send no RULESTOP. Other sample types stop at the first
  // slot whose RULESTOP fails, because that slot's 1 ends the loop.
  if (_sampletype == IntfSampleType_demand) return;
  for (int i = 0; i < _numOfSubNodes && _errorFlag == 0; ++i) _errorFlag = processRuleStop(i);
}

int yqz_gravena_agent::buildWhereClause(char* text, int size) {
  // Delegates to the free function with this request and the current column info.
  return ::buildWhereClause(*this, coInfo(), text, size);
}

// Every failure after the node is found falls back to emitting the cache, except missing column
// info, a history-less unnamed situation and an unsupported type, which return 0 without rows. The
// action ID is taken before those checks.
int yqz_gravena_agent::processDemandRequest(int index, int type) {
  QTR1_FUNCTION("yqz_gravena_agent::processDemandRequest");
  gravenaSubnode_t& slot = _distInfo[index];
  samplesList* samples = getSamplesList();
  char* original =
      samples != nullptr ? samples->getOriginalSubnodeName(slot.subNodeName, _tableName) : nullptr;
  if (original == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Warning: getOriginalSubnodeName(%s) returned NULL\n", slot.subNodeName);
    return emitFromCache(index, 0);
  }
  char node[YQZA_SUBNODE_UNTOUCHED_MAX + 1];
  copyText(node, sizeof(node), original);
  slot.actionID = getNextActionID();
  userDataInfo* udi = coInfo();
  char parms[kParmsSize];
  const char* action = nullptr;
  bool named = _situationName != nullptr && _situationName[0] != '\0';
  if (udi == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: userDataInfo pointer not set for originnode<%s>\n", node);
    return 0;
  }
  if (type == GRAVENA_REQ_REPORT) {
    QTR1_TRACE_IF(QTR1_FLOW, "Processing REPORT request for originnode<%s>\n", node);
    action = "REPORT_REQUEST";
    snprintf(parms, sizeof(parms), "ATTRGROUP=%s", udi->getAttrGroup());
  } else if (type == GRAVENA_REQ_SITUATION || type == GRAVENA_REQ_HISTORY) {
    QTR1_TRACE_IF(QTR1_FLOW, "Processing SITUATION request for originnode<%s>\n", node);
    action = "SITUATION_REQUEST";
    if (named) {
      snprintf(parms, sizeof(parms), "SITNAME=%s ATTRGROUP=%s", _situationName, udi->getAttrGroup());
    } else if (type == GRAVENA_REQ_HISTORY) {
      snprintf(parms, sizeof(parms), "SITNAME=HISTORY ATTRGROUP=%s", udi->getAttrGroup());
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: situation name not available for originnode<%s>\n", node);
      return 0;
    }
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Received unsupported request type %d for originnode<%s>\n",
                  type, node);
    return 0;
  }
  char where[kParmsSize];
  // The filter text is appended only when buildWhereClause returns nonzero.
  if (buildWhereClause(where, sizeof(where)) != 0) appendText(parms, sizeof(parms), " %s", where);

  if (dc_provideAction(5, "NULL", node, slot.subNodeName, action, slot.actionID, 0, parms) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %s request failed for node<%s>\n", action, node);
    return emitFromCache(index, 0);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "%s for node<%s> actionID<%d> distributed.\n", action, node,
                static_cast<int>(slot.actionID));
  int32_t now = static_cast<int32_t>(QKV1_GetTime());
  // Registers this request (as its qyogx base) with the action ID, the send time and the
  // application/table/source keys, so the reply can be matched to it.
  if (dc_deferReportRequest(static_cast<void*>(static_cast<qyogx*>(this)), slot.actionID, now,
                            _applKey, _tableName, slot.sourceName) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_deferReportRequest request failed for node<%s> errno %d\n",
                  node, errno);
    return emitFromCache(index, 0);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Calling Defer() for qyogx object @%p ActionID %d currentTime %d\n",
                static_cast<void*>(this), static_cast<int>(slot.actionID), static_cast<int>(now));
  // Deferring the sample and setting _deferInProgress makes the next TakeSample emit from the
  // cache instead of sending another demand action.
  DeferSample();
  _deferInProgress = 1;
  return 0;
}

// Matches the node against slot names exactly; the first match returns 0. The slot is marked
// online only when the table name also matches, and the release store publishes it to TakeSample's
// acquire load. A null node or no match returns 1.
int yqz_gravena_agent::redriveRequest(const char* node, const char* tableName, short eventRequest) {
  QTR1_FUNCTION("yqz_gravena_agent::redriveRequest");
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> numOfSubNodes<%d> node<%s> tblName<%s> _tableName<%s> eventRequest<%d>\n",
                static_cast<void*>(this), _numOfSubNodes, node ? node : "", tableName ? tableName : "",
                _tableName, eventRequest);
  if (node == nullptr) return 1;
  for (int i = 0; i < _numOfSubNodes; ++i) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Comparing <%s> to <%s>\n", node, _distInfo[i].subNodeName);
    if (strcmp(_distInfo[i].subNodeName, node) != 0) continue;
    if (tableName != nullptr && strcmp(tableName, _tableName) == 0)
      storeStatus(&_distInfo[i].subNodeStatus, 2);
    return 0;
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find subNode<%s>\n", node);
  return 1;
}
