/*
 * Implements the YQZACT action table: a request carries a situation's details as filter
 * conditions, and sampling it emits a trap through dc_provideAction and answers with one status
 * row. The constructor copies the conditions into fixed fields and checks the attribute text once.
 * TakeSample has sendTrap parse that text and build the trap parameters, then records the outcome
 * in _errors, which sets the REQRC of the returned row to 0 or -1. The base hands the layout in
 * kColumns to the framework's generic helpers for listing, filtering and storing rows.
 */
#include "yqz_yqzact.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "QF_Action.h"
#include "agentSettings.h"
#include "qtr1.h"
#include "tableClasses.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Each entry holds two names, a byte offset, a width and a type. The offsets are contiguous (0 +
// 64 = 64, 64 + 4 = 68, 68 + 32 = 100 ...), so the layout ends at 3704 + 4000 = 7704 bytes.
const ogxColumnDef kColumns[] = {
    {"originnode", "ORIGINNODE", 0, 64, OGX_COLUMN_TEXT},
    {"reqrc", "REQRC", 64, 4, OGX_COLUMN_INT4},
    {"sitname", "SITNAME", 68, 32, OGX_COLUMN_TEXT},
    {"sitorg", "SITORG", 100, 64, OGX_COLUMN_TEXT},
    {"sittime", "SITTIME", 164, 20, OGX_COLUMN_TEXT},
    {"severity", "SEVERITY", 184, 32, OGX_COLUMN_TEXT},
    {"category", "CATEGORY", 216, 32, OGX_COLUMN_TEXT},
    {"trapdest", "TRAPDEST", 248, 256, OGX_COLUMN_TEXT},
    {"attrvals", "ATTRVALS", 504, 3200, OGX_COLUMN_TEXT},
    {"attrvalsUTF8", "ATTRVALS_U", 3704, 4000, OGX_COLUMN_UTF8},
};
constexpr int kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
// The framework may name the UTF-8 column in filters by its column name in
// upper case instead of "ATTRVALS_U".
constexpr const char* kUtf8ColumnName = "ATTRVALSUTF8";

// Its address goes to ogxRegisterTable in yqz_yqzact_register; nothing else in this file assigns
// it.
yqz_yqzact_manager* g_manager = nullptr;

// Copies a filter value into field (of `size` bytes, terminated), at most
// size - 1 bytes of it, without trailing blanks.
void copyValue(char* field, size_t size, const ROZ1_OZUZOROVEV& entry) {
  // A negative length or a null value copies nothing, and longer values are cut to size - 1.
  // Example: size 33 and valueLength 40 copy 32 bytes. size must be at least 1.
  size_t n = entry.valueLength > 0 ? static_cast<size_t>(entry.valueLength) : 0;
  if (entry.value == nullptr) n = 0;
  if (n > size - 1) n = size - 1;
  if (n > 0) memcpy(field, entry.value, n);
  field[n] = '\0';
  // A condition on a text column arrives padded to the column's width.
  n = strlen(field);
  while (n > 0 && field[n - 1] == ' ') field[--n] = '\0';
}

// No terminator is written: length 32 and "abc" give "abc" followed by 29 blanks. value must be
// terminated.
void blankFill(char* field, size_t length, const char* value) {
  memset(field, ' ', length);
  size_t n = strlen(value);
  memcpy(field, value, n < length ? n : length);
}

// A text that holds something other than an empty result row.
bool hasRows(const char* text) { return text[0] != '\0' && text[0] != ';'; }

}  // namespace

yqz_yqzact_base::yqz_yqzact_base(RequestDetail* detail, ContextInfo* context,
                                 TableManager* manager)
    : qyogx(detail, context, manager) {
  SetRowSize(sizeof(yqz_yqzact_row));
  SetAllocationDefault(1);
}

void yqz_yqzact_base::PrintSelf() {
  QTR1_FUNCTION("yqz_yqzact_base::PrintSelf");
  ogxPrintSelf(this, "yqz_yqzact_base", kColumns, kColumnCount);
  // Row values are traced only with flow tracing on. Each %.Ns stops at the column width because
  // the fields are blank-filled without a terminator.
  if (!(qtr1_mask & QTR1_FLOW)) return;
  for (int i = 0; i < NumDataItems(); ++i) {
    const auto* row = reinterpret_cast<const yqz_yqzact_row*>(Data(i));
    if (row == nullptr) continue;
    QTR1_TRACE_IF(QTR1_FLOW, "\t\toriginnode=\"%.64s\"\n", row->originnode);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\treqrc=%d\n", row->reqrc);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tsitname=\"%.32s\"\n", row->sitname);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tsitorg=\"%.64s\"\n", row->sitorg);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tsittime=\"%.20s\"\n", row->sittime);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tseverity=\"%.32s\"\n", row->severity);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tcategory=\"%.32s\"\n", row->category);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\ttrapdest=\"%.256s\"\n", row->trapdest);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tattrvals=\"%.3200s\"\n", row->attrvals);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tattrvals=\"%.4000s\"\n", row->attrvalsUTF8);
  }
}

// Reports 9 of the 10 entries, and that count is what GetColumnInfo passes to ogxGetColumnInfo.
unsigned long yqz_yqzact_base::NumColumns() { return kColumnCount - 1; }

unsigned long yqz_yqzact_base::GetColumnInfo(ColumnInfo* info, int column) {
  return ogxGetColumnInfo(kColumns, NumColumns(), info, column);
}

int yqz_yqzact_base::ColumnIsException(char* row, char* column, _IntfOper oper, char* value) {
  // REQRC is compared as a number. memcpy reads it so the code does not depend on how row is
  // aligned.
  if (column != nullptr && strcmp(column, "REQRC") == 0) {
    int32_t reqrc = 0;
    memcpy(&reqrc, row + offsetof(yqz_yqzact_row, reqrc), sizeof(reqrc));
    return IsException(oper, static_cast<long>(reqrc), value);
  }
  // The upper-case alias is mapped to ATTRVALS_U before the generic lookup, so both spellings
  // reach the UTF-8 column.
  if (column != nullptr && strcmp(column, kUtf8ColumnName) == 0) column = const_cast<char*>("ATTRVALS_U");
  return ogxColumnIsException(this, kColumns, kColumnCount, row, column, oper, value);
}

unsigned long yqz_yqzact_base::AddData(char* rows, int n) { return ogxAddData(this, rows, n); }

yqz_yqzact_agent::yqz_yqzact_agent(RequestDetail* detail, ContextInfo* context,
                                   TableManager* manager)
    : yqz_yqzact_base(detail, context, manager) {
  TakeSampleConstructor();
}

yqz_yqzact_agent::~yqz_yqzact_agent() { TakeSampleDestructor(); }

void yqz_yqzact_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yqz_yqzact_agent::TakeSampleConstructor");
  _handle = Handle();
  _errors = 0;
  memset(&_statusRow, 0, sizeof(_statusRow));

  // Each filter condition is read once here, and the stored values serve every later sample.
  // Column names are matched by prefix.
  ResetGetFilterInfo();
  ROZ1_OZUZOROVEV entry{};
  while (GetFilterInfo(&entry) != OGX_FILTER_END) {
    const char* column = entry.columnName;
    QTR1_TRACE_IF(QTR1_FLOW, "[@%p/%lu] Filter for column <%-10.10s> ValueLen=%d\n",
                  static_cast<void*>(this), _handle, column, entry.valueLength);
    if (strncmp(column, "ORIGINNODE", 10) == 0) {
      copyValue(_originNode, sizeof(_originNode), entry);
    } else if (strncmp(column, "SITNAME", 7) == 0) {
      copyValue(_sitName, sizeof(_sitName), entry);
    } else if (strncmp(column, "SITTIME", 7) == 0) {
      copyValue(_sitTime, sizeof(_sitTime), entry);
    } else if (strncmp(column, "SEVERITY", 8) == 0) {
      copyValue(_severity, sizeof(_severity), entry);
    } else if (strncmp(column, "CATEGORY", 8) == 0) {
      copyValue(_category, sizeof(_category), entry);
    } else if (strncmp(column, "TRAPDEST", 8) == 0) {
      copyValue(_trapDestination, sizeof(_trapDestination), entry);
    } else if (strncmp(column, "ATTRVALS_U", 10) == 0 || strcmp(column, kUtf8ColumnName) == 0) {
      copyValue(_attrValuesU, sizeof(_attrValuesU), entry);
      QTR1_TRACE_IF(QTR1_DETAIL, "Copying triplets value <%s> to _attrValuesU for length %d\n",
                    QF_ShownText(_attrValuesU).c_str(), entry.valueLength);
    } else if (strncmp(column, "ATTRVALS", 8) == 0) {
      copyValue(_attrValues, sizeof(_attrValues), entry);
      QTR1_TRACE_IF(QTR1_DETAIL, "Copying triplets value <%s> to _attrValues for length %d\n",
                    QF_ShownText(_attrValues).c_str(), entry.valueLength);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized column <%-10.10s>\n", column);
      _errors = 1;
    }
  }

  // One of the two texts must be non-empty and must not start with ';'. Otherwise every sample
  // reports REQRC -1 and sends no trap.
  if (!hasRows(_attrValues) && !hasRows(_attrValuesU)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: received empty result rows from ZHX.\n");
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  // The text holding a '~' is checked, _attrValues first. A second '~' after the first is refused.
  // Example: "a;b;c;d;e~" passes and "a~b~" fails.
  const char* withTilde = strchr(_attrValues, '~') != nullptr ? _attrValues : _attrValuesU;
  const char* first = strchr(withTilde, '~');
  if (first != nullptr && strchr(first + 1, '~') != nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Operation Mode of Take_action_once not supported.");
    QTR1_TRACE_IF(QTR1_ERROR, "       Change your Policy to use Take_action_on_each_item.");
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "_originNode      <%s>\n", _originNode);
  QTR1_TRACE_IF(QTR1_DETAIL, "_sitName         <%s>\n", _sitName);
  QTR1_TRACE_IF(QTR1_DETAIL, "_sitTime         <%s>\n", _sitTime);
  QTR1_TRACE_IF(QTR1_DETAIL, "_severity        <%s>\n", _severity);
  QTR1_TRACE_IF(QTR1_DETAIL, "_category        <%s>\n", _category);
  QTR1_TRACE_IF(QTR1_DETAIL, "_trapDestination <%s>\n", _trapDestination);
  QTR1_TRACE_IF(QTR1_DETAIL, "_attrValues      <%s>\n", QF_ShownText(_attrValues).c_str());
  QTR1_TRACE_IF(QTR1_DETAIL, "_attrValuesU     <%s>\n", QF_ShownText(_attrValuesU).c_str());
  QTR1_RETURN_VOID();
}

void yqz_yqzact_agent::TakeSampleDestructor() {
  QTR1_FUNCTION("yqz_yqzact_agent::TakeSampleDestructor");
  QTR1_TRACE_IF(QTR1_STORAGE, "[@%p/%lu] request ended\n", static_cast<void*>(this), _handle);
}

void yqz_yqzact_agent::sendTrap(int32_t actionID) {
  QTR1_FUNCTION("yqz_yqzact_agent::sendTrap");
  // The UTF-8 text is parsed when it holds a ';'; otherwise _attrValues is parsed.
  const bool useU = strchr(_attrValuesU, ';') != nullptr;
  const char* source = useU ? _attrValuesU : _attrValues;
  const char* label = useU ? "_attrValuesU" : "_attrValues";
  QTR1_TRACE_IF(QTR1_DETAIL, "[@%p/%lu] %s<%s>\n", static_cast<void*>(this), _handle, label,
                QF_ShownText(source).c_str());
  char copy[4001];
  // The copy is cut to 4000 characters and tokenized in place, so the source fields stay intact
  // for the status row.
  snprintf(copy, sizeof(copy), "%s", source);

  // The text splits into four ';'-separated tokens and a fifth that ends at '~'. The fourth must
  // hold _SITNODE and the fifth _ATTRPREF. Each later token is read only when the one before it
  // exists.
  char* tok1 = YQZ0_strtok(copy, ";");
  if (tok1 == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: predicate could not be determined <%s>\n",
                  QF_ShownText(source).c_str());
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  char* tok2 = YQZ0_strtok(nullptr, ";");
  char* tok3 = tok2 != nullptr ? YQZ0_strtok(nullptr, ";") : nullptr;
  char* tok4 = tok3 != nullptr ? YQZ0_strtok(nullptr, ";") : nullptr;
  char* tok5 = tok4 != nullptr ? YQZ0_strtok(nullptr, "~") : nullptr;
  QTR1_TRACE_IF(QTR1_DETAIL, "Using [@%p/%lu] %s<%s> nextTok %d attrValTemp <%s>\n",
                static_cast<void*>(this), _handle, label, QF_ShownText(source).c_str(), 5,
                tok5 != nullptr ? QF_ShownText(tok5).c_str() : "");
  if (tok5 == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: could not find terminator in <%s> tok1 @%p tok2 @%p tok3 @%p "
                  "attrValTemp <%s>\n",
                  QF_ShownText(source).c_str(), static_cast<void*>(tok1), static_cast<void*>(tok2),
                  static_cast<void*>(tok3), tok4 != nullptr ? QF_ShownText(tok4).c_str() : "");
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  const char* sitNode = strstr(tok4, "_SITNODE");
  if (sitNode == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find _SITNODE in <%s>\n", tok4);
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  const char* attrPref = strstr(tok5, "_ATTRPREF");
  if (attrPref == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find _ATTRPREF in <%s>\n",
                  QF_ShownText(tok5).c_str());
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  // Marker and the one character after it ("=") are skipped.
  const char* node = strlen(sitNode) > 9 ? sitNode + 9 : "";
  // Example: "_SITNODE=host1" gives "host1", and "_ATTRPREF=x,y" gives "x,y". Anything after the
  // value within the token is kept.
  snprintf(_sitOrigin, sizeof(_sitOrigin), "%s", node);
  const char* list = strlen(attrPref) > 10 ? attrPref + 10 : "";
  std::string attrList(list, strnlen(list, 4000));

  int n = snprintf(_parms, sizeof(_parms), "DEST(%s) SIT(%s) TIME(%s) NODE(%s) SEV(%s) CAT(%s) LIST(%s)",
                   _trapDestination, _sitName, _sitTime, _sitOrigin, _severity, _category,
                   attrList.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof(_parms)) {
    // A cut parameter text would send a trap with a wrong attribute list.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: trap parameters of %d characters exceed %zu\n", n,
                  sizeof(_parms) - 1);
    _parms[0] = '\0';
    _errors = 1;
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "ID[%d] %s %s\n", actionID, "TRAPEMIT", QF_ShownText(_parms).c_str());
  // The action's return value becomes _errors. Zero reports REQRC 0; any other value reports -1
  // and, because TakeSample sends traps only while _errors is 0, stops later traps for this
  // request.
  _errors = dc_provideAction(1, _sitName, _originNode, _originNode, "TRAPEMIT", actionID, 0, _parms);
  QTR1_RETURN_VOID();
}

unsigned long yqz_yqzact_agent::TakeSample() {
  QTR1_FUNCTION("yqz_yqzact_agent::TakeSample");
  // An action ID is drawn on every sample, including samples that send no trap.
  const int32_t actionID = getNextActionID();
  QTR1_TRACE_IF(QTR1_FLOW, "[@%p/%lu] errors=%d\n", static_cast<void*>(this), _handle, _errors);
  // Nothing here resets a nonzero _errors, whether it was set by the constructor or by a failed
  // trap, so such a request emits only failing status rows.
  if (_errors == 0) {
    ClearCount();
    sendTrap(actionID);
  }
  // The same member row is rewritten on each sample from the stored fields. _sitOrigin holds
  // whatever sendTrap last parsed.
  yqz_yqzact_row& row = _statusRow;
  blankFill(row.originnode, sizeof(row.originnode), _originNode);
  blankFill(row.sitname, sizeof(row.sitname), _sitName);
  blankFill(row.sitorg, sizeof(row.sitorg), _sitOrigin);
  blankFill(row.sittime, sizeof(row.sittime), _sitTime);
  blankFill(row.severity, sizeof(row.severity), _severity);
  blankFill(row.category, sizeof(row.category), _category);
  blankFill(row.trapdest, sizeof(row.trapdest), _trapDestination);
  blankFill(row.attrvals, sizeof(row.attrvals), _attrValues);
  blankFill(row.attrvalsUTF8, sizeof(row.attrvalsUTF8), _attrValuesU);
  row.reqrc = _errors == 0 ? 0 : -1;
  // Exactly one row is added, so each sample answers with a single status row.
  AddData(reinterpret_cast<char*>(&row), 1);
  QTR1_TRACE_IF(QTR1_FLOW, "[@%p/%lu] Alert processed: sending status %d\n",
                static_cast<void*>(this), _handle, row.reqrc);
  QTR1_RETURN(0UL);
}

yqz_yqzact_manager::yqz_yqzact_manager() : TableManager("YQZ", "YQZACT") {}

// With nothrow, a failed allocation returns null to the framework instead of throwing.
qyogx* yqz_yqzact_manager::CreateRequest(RequestDetail* detail, ContextInfo* context) {
  return new (std::nothrow) yqz_yqzact_agent(detail, context, this);
}

// ogxRegisterTable receives g_manager's address, and its return code is passed back unchanged.
unsigned long yqz_yqzact_register() {
  QTR1_FUNCTION("yqz_yqzact_register");
  unsigned long rc = ogxRegisterTable(&g_manager);
  QTR1_TRACE_IF(QTR1_FLOW, "Registered YQZ.YQZACT manager @%p rc=%lu",
                static_cast<void*>(g_manager), rc);
  QTR1_RETURN(rc);
}
