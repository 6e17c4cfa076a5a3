// The SOAP method defaults: status and activation methods become inserts
// into the hub's own tables, QY_WTO and QY_Thresholds command statements
// for agents, and QY_Get is checked against the attribute catalog.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "OGX_Utilities.h"
#include "WSQL_Catalog.h"
#include "WSQL_SoapRequest.h"
#include "qtr1.h"
#include "textUtils.h"

QTR1_UNIT("websvc", "07.124");

namespace {

// Texts of the defaults, kept in the caller's scratch buffer. Every text is
// copied only after checking that it fits.
class Scratch {
 public:
  // The buffer is zeroed first, and texts then sit back to back, each with its own NUL.
  Scratch(char* buffer, int length) : _buffer(buffer), _length(length) { std::memset(buffer, 0, length); }
  // A copy of `text` in the buffer, or null when it does not fit.
  const char* put(const std::string& text) {
    // Each text takes its length plus a terminator. E.g. in a 10-byte buffer "abc" takes 4 bytes
    // and "hello" fills the remaining 6, after which any text is refused.
    if (_used + text.size() + 1 > static_cast<size_t>(_length)) {
      QTR1_FUNCTION("Scratch::put");
      QTR1_TRACE_IF(QTR1_ERROR, "Buffer overflow - \"%s\"", text.c_str());
      return nullptr;
    }
    char* at = _buffer + _used;
    std::memcpy(at, text.c_str(), text.size() + 1);
    _used += text.size() + 1;
    return at;
  }

 private:
  char* _buffer;
  int _length;
  size_t _used = 0;
};

// Thrown out of a step that found no room; the entry points turn it into 7.
struct NoRoom {};

// At most `most` characters, stopping early at a NUL, for fields that need not be terminated.
std::string field(const char* text, size_t most) { return std::string(text, strnlen(text, most)); }

// The user id when the request carried one, else the client address.
std::string requester(const WSQL_RequestParms* p, size_t most) {
  // Capped at 16 characters; a smaller `most`, such as 10, cuts further.
  if (p->elements & ELEMENT_USERID) return field(p->userid, most < 16 ? most : 16);
  return field(p->clientHost, most < 16 ? most : 16);
}

// Each " doubled, so that the value stays one value between quotes.
std::string quoted(const char* value) {
  // E.g. a"b becomes a""b, and a null value gives an empty string.
  std::string out;
  for (const char* c = value != nullptr ? value : ""; *c != '\0'; ++c) {
    out += *c;
    if (*c == '"') out += '"';
  }
  return out;
}

// Lets a value sit inside element text or a double-quoted attribute of the agent's command.
std::string xmlEscaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string timeStamp() {
  char stamp[17];
  genTimeStamp(stamp);
  return stamp;
}

class Defaults {
 public:
  Defaults(WSQL_HttpRequest* request, WSQL_Hub* hub, WSQL_RequestParms* parms, char* buffer, int length,
           uint32_t methods)
      : _request(request), _hub(hub), _p(parms), _scratch(buffer, length), _methods(methods) {}

  int statusMethod();
  int activationMethod();
  int wtoMethod();
  int thresholdsMethod();

 private:
  // When the scratch buffer or column list is full, keep and addColumn throw NoRoom. The method
  // unwinds to status 7 and leaves parms holding what was added before.
  const char* keep(const std::string& text) {
    const char* at = _scratch.put(text);
    if (at == nullptr) throw NoRoom();
    return at;
  }
  void addColumn(const char* name, const char* value) {
    if (_p->columnCount >= WSQL_MAX_COLUMNS || _p->valueCount >= WSQL_MAX_COLUMNS) throw NoRoom();
    _p->columns[_p->columnCount++] = name;
    _p->values[_p->valueCount++] = value;
  }
  // An exact, case-sensitive match; -1 when absent.
  int findColumn(const char* name) const {
    for (uint32_t i = 0; i < _p->columnCount; ++i)
      if (_p->columns[i] != nullptr && std::strcmp(_p->columns[i], name) == 0) return static_cast<int>(i);
    return -1;
  }
  // The error is recorded only when there is an HTTP request, but the status is returned either
  // way.
  int clientError(const char* message, int status, const char* detail = nullptr) {
    if (_request != nullptr) _request->setRequestError(WSQL_CLIENT_ERROR, message, detail, status);
    return status;
  }
  int resultsFromData(std::string* text);
  // The command's two filters: the requester and the command text.
  void commandFilters(const std::string& command);

  WSQL_HttpRequest* _request;
  WSQL_Hub* _hub;
  WSQL_RequestParms* _p;
  Scratch _scratch;
  uint32_t _methods;
};

// "*PREDICATE=..." with one ";TABLE.COLUMN=value" part per data triple.
int Defaults::resultsFromData(std::string* text) {
  char head[64];
  std::string situation = _p->situation;
  // E.g. situation "S1" with datum CPU.Busy=90, mapped to table SCH.CPUTAB column BUSY, gives
  // *PREDICATE=SYSTEM.PARMA("SITNAME", "S1", 2);CPUTAB.BUSY=90~.
  snprintf(head, sizeof(head), "\", %d)", static_cast<int>(situation.size()));
  *text = "*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"" + situation + head;
  WSQL_Catalog* catalog = getAttributeCatalog();
  // Each data name must be object.attribute: the object selects a catalog table and the attribute
  // a column. The first bad name returns 1 with the error recorded.
  for (int i = 0; i < _p->dataCount; ++i) {
    const char* name = _p->data[i].name;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return clientError("Invalid alert attribute.  Must be of form object.attribute.", 1, name);
    std::string object(name, dot - name);
    WSQL_Table* table = catalog != nullptr ? catalog->GetTableByObject(object.c_str()) : nullptr;
    if (table == nullptr) return clientError("Invalid alert attribute.  Object name not found.", 1, name);
    WSQL_Column* column = table->findColumnByAttribute(dot + 1);
    if (column == nullptr) return clientError("Invalid alert attribute.  Attribute name not found.", 1, dot + 1);
    const char* tableName = table->getTableName();
    // The schema before the first dot of the table name is dropped.
    const char* afterSchema = std::strchr(tableName, '.');
    *text += ";";
    *text += afterSchema != nullptr ? afterSchema + 1 : tableName;
    *text += ".";
    *text += column->getColumnName();
    *text += "=";
    *text += _p->data[i].value != nullptr ? _p->data[i].value : "";
  }
  *text += "~";
  return 0;
}

int Defaults::statusMethod() {
  QTR1_FUNCTION("statusMethod");
  bool alert = _methods == METHOD_QY_ALERT;
  bool acknowledge = _methods == METHOD_QY_ACKNOWLEDGE;
  _p->name = keep("Q9SRV.TSITSTSH");
  _p->options |= OPT_INPUT_MARKERS;
  const struct {
    const char* column;
    uint32_t bit;
  } kKeys[] = {{"ORIGINNODE", ELEMENT_SOURCE}, {"ATOMIZE", ELEMENT_ITEM}, {"TYPE", ELEMENT_TYPE}};
  // A key the request lacks becomes an empty column, or "0" for TYPE in an alert. Outside alerts,
  // any missing key turns on a subselect that fills the empty values from an existing row.
  for (const auto& k : kKeys) {
    if (_p->elements & k.bit) continue;
    addColumn(k.column, std::strcmp(k.column, "TYPE") == 0 && alert ? "0" : "");
    if (!alert) _p->options |= OPT_SUBSELECT;
  }
  if (_p->options & OPT_SUBSELECT) {
    // The inserted row takes its empty values from the subselect's row by
    // position: the key columns go first, in the subselect's order.
    const char* const kOrder[] = {"SITNAME", "ORIGINNODE", "ATOMIZE", "TYPE"};
    // E.g. SITNAME, SEVERITY, ORIGINNODE, ATOMIZE, TYPE become SITNAME, ORIGINNODE, ATOMIZE, TYPE,
    // SEVERITY through three swaps. A key absent from the columns leaves its slot as it is.
    for (int k = 0; k < 4; ++k) {
      int at = findColumn(kOrder[k]);
      if (at < 0 || at == k || static_cast<uint32_t>(k) >= _p->columnCount) continue;
      std::swap(_p->columns[at], _p->columns[k]);
      std::swap(_p->values[at], _p->values[k]);
    }
  }
  // DELTASTAT is Y for alert, A for acknowledge, N for reset, E for resurface and U otherwise. The
  // subselect's source row must have DELTASTAT Y for acknowledge and reset, A for resurface, and
  // no condition otherwise.
  const char* delta = alert ? "Y" : acknowledge ? "A" : _methods == METHOD_QY_RESET ? "N"
                              : _methods == METHOD_QY_RESURFACE ? "E" : "U";
  const char* condition = acknowledge || _methods == METHOD_QY_RESET ? "Y"
                          : _methods == METHOD_QY_RESURFACE        ? "A"
                                                                   : nullptr;
  addColumn("DELTASTAT", delta);
  std::string stamp = timeStamp();
  // Only an acknowledge with an expire value writes the expiry fields and uses the expiry as the
  // global timestamp.
  bool expires = acknowledge && _p->expire != nullptr;
  // A RESULTS element from the client is kept as it came; otherwise one is built here.
  if (!(_p->elements & ELEMENT_RESULTS)) {
    std::string text;
    if (_p->dataCount == 0) {
      text = "USR=" + requester(_p, 16);
      int results = -1;
      if (_p->elements & ELEMENT_DATA) {
        // The data arrives as a column named results in any case. Without that column the data
        // flag is dropped and the default text is used.
        for (uint32_t i = 0; i < _p->columnCount && results < 0; ++i)
          if (_p->columns[i] != nullptr && OGX_CaseCompare(_p->columns[i], "results") == 0) results = static_cast<int>(i);
        if (results < 0) _p->elements &= ~ELEMENT_DATA;
      }
      bool data = (_p->elements & ELEMENT_DATA) != 0;
      if (expires) {
        std::string user = requester(_p, 16);
        text += ";IUS=" + user + ";GTM=" + stamp + ";LTM=" + stamp + ";ATM=" + stamp + ";EXP=" + _p->expire;
      }
      // E.g. user bob with data "hi" gives "USR=bob;DATA=hi~", or "USR=bob;TXT=hi;~" for an
      // acknowledge, in place of the column's value.
      if (data) {
        text += acknowledge ? ";TXT=" : ";DATA=";
        text += _p->values[results] != nullptr ? _p->values[results] : "";
        text += acknowledge ? ";~" : "~";
        _p->values[results] = keep(text);
        QTR1_TRACE_IF(QTR1_DETAIL, "Results data [%d/%d] column '%s' value '%s'", results,
                      static_cast<int>(_p->columnCount), _p->columns[results], _p->values[results]);
      } else {
        // E.g. an alert without data gives "USR=bob;DATA=No data was provided~", and other methods
        // give "USR=bob~".
        text += alert ? ";DATA=No data was provided~" : "~";
        addColumn("RESULTS", keep(text));
        QTR1_TRACE_IF(QTR1_DETAIL, "Results data [%d/%d] column '%s' value '%s'",
                      static_cast<int>(_p->columnCount - 1), static_cast<int>(_p->columnCount), "RESULTS",
                      _p->values[_p->columnCount - 1]);
      }
    } else if (_p->situation != nullptr) {
      // Data triples become a predicate text. Without a situation name, no RESULTS column is
      // added.
      int rc = resultsFromData(&text);
      if (rc != 0) QTR1_RETURN(rc);
      addColumn("RESULTS", keep(text));
    }
  }
  const char* stampText = keep(stamp);
  // A timestamp given by the client keeps its own LCLTMSTMP, while GBLTMSTMP is always added.
  if (!(_p->elements & ELEMENT_TIMESTAMP)) addColumn("LCLTMSTMP", stampText);
  addColumn("GBLTMSTMP", expires ? _p->expire : stampText);
  addColumn("LOCFLAG", "  ");
  addColumn("NODE", _hub != nullptr && _hub->getHubNode() != nullptr ? _hub->getHubNode() : "");
  if (_p->options & OPT_SUBSELECT) {
    int origin = findColumn("ORIGINNODE");
    int atomize = findColumn("ATOMIZE");
    // Picks history rows of the same situation, narrowed by the required DELTASTAT and by origin
    // and item when given. Its column order matches the key columns moved to the front above.
    std::string sql = "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") "
                      "WHERE SITNAME = \"" + quoted(_p->situation) + "\"";
    if (condition != nullptr) sql += std::string(" AND DELTASTAT = \"") + condition + "\"";
    if ((_p->elements & ELEMENT_SOURCE) && origin >= 0)
      sql += " AND ORIGINNODE = \"" + quoted(_p->values[origin]) + "\"";
    if ((_p->elements & ELEMENT_ITEM) && atomize >= 0) sql += " AND ATOMIZE = N\"" + quoted(_p->values[atomize]) + "\"";
    _p->subSql = keep(sql);
    QTR1_TRACE_IF(QTR1_DETAIL, "Status History subSql %s", _p->subSql);
  }
  QTR1_RETURN(0);
}

int Defaults::activationMethod() {
  // The insert carries the node, the requester cut to 10 characters, operation R for activate and
  // T otherwise, and fixed class and date values.
  _p->name = keep("Q9SRV.TOBJACCL");
  if (!(_p->elements & ELEMENT_SOURCE))
    addColumn("NODEL", _hub != nullptr && _hub->getHubNode() != nullptr ? _hub->getHubNode() : "");
  addColumn("LSTUSRPRF", keep(requester(_p, 10)));
  // Checked before the three fixed columns so that they are added all or none.
  if (_p->columnCount > WSQL_MAX_COLUMNS - 3 || _p->valueCount > WSQL_MAX_COLUMNS - 3) throw NoRoom();
  addColumn("OPERATION", _methods == METHOD_QY_ACTIVATE ? "R" : "T");
  addColumn("QIBCLASSID", "5625");
  addColumn("LSTDATE", " ");
  return 0;
}

void Defaults::commandFilters(const std::string& command) {
  // Both filters replace the request's own filters, so the callers read those first.
  _p->filters[0] = {"ACTSECURE", "EQ", keep(requester(_p, 10)), 0};
  _p->filters[1] = {"CLCMD", "EQ", keep(command), 0};
  _p->filterCount = 2;
}

int Defaults::wtoMethod() {
  QTR1_FUNCTION("wtoMethod");
  _p->name = keep("Q9SRV.CLACTLCL");
  const char* data = " ";
  const char* severity = " ";
  const char* category = " ";
  // The message fields come from filters matched by name without case, and a field not given stays
  // a single space.
  for (int i = 0; i < _p->filterCount; ++i) {
    const WSQL_Filter& f = _p->filters[i];
    QTR1_TRACE_IF(QTR1_DETAIL, "filter [%d/%d] Name '%s' Value '%s'", i, _p->filterCount, f.column, f.value);
    if (OGX_CaseCompare(f.column, "data") == 0) data = f.value;
    if (OGX_CaseCompare(f.column, "severity") == 0) severity = f.value;
    if (OGX_CaseCompare(f.column, "category") == 0) category = f.value;
  }
  // E.g. severity 2, category disk and data "full" give
  // "message:severity=2;Category=disk;message=full".
  commandFilters(std::string("message:severity=") + severity + ";Category=" + category + ";message=" + data);
  QTR1_RETURN(0);
}

int Defaults::thresholdsMethod() {
  QTR1_FUNCTION("thresholdsMethod");
  WSQL_Catalog* catalog = getAttributeCatalog();
  // The client's name is an object name, looked up before _p->name becomes the command table
  // below. With overrides XML no table is needed.
  WSQL_Table* table = catalog != nullptr && _p->name != nullptr ? catalog->GetTableByObject(_p->name) : nullptr;
  bool overrides = (_p->elements & ELEMENT_OVERRIDES) != 0;
  if (table == nullptr && !overrides) {
    const char* message = "Missing or Invalid Object for key, threshold Name for QY_Thresholds method.";
    QTR1_TRACE_IF(QTR1_ERROR, "QY Thresholds method error Http Status %d: '%s'", 400, message);
    QTR1_RETURN(clientError(message, 400));
  }
  _p->name = keep("Q9SRV.CLACTRMT");
  _p->options |= OPT_INPUT_MARKERS;
  std::string situation, keyColumn, keyValue, thresholdColumn, thresholdValue, thresholdDefault, raw;
  for (int i = 0; i < _p->filterCount; ++i) {
    WSQL_Filter& f = _p->filters[i];
    const char* v = f.value != nullptr ? f.value : "";
    if (OGX_CaseCompare(f.column, "name") == 0) {
      situation = v;
    } else if (OGX_CaseCompare(f.column, "keyname") == 0 || OGX_CaseCompare(f.column, "thresholdname") == 0) {
      bool key = OGX_CaseCompare(f.column, "keyname") == 0;
      std::string name = v;
      std::vector<char> clean(name.begin(), name.end());
      clean.push_back('\0');
      // A copy is cleaned so the filter's value, shown in the error, stays as given.
      WSQL_SanitizeName(clean.data());
      // Without a table, any keyname or thresholdname filter fails with 400.
      WSQL_Column* column = table != nullptr ? table->findColumnByAttribute(clean.data()) : nullptr;
      if (column == nullptr) {
        const char* message =
            key ? "Invalid keyname for QY_Thresholds method." : "Invalid thresholdname for QY_Thresholds method.";
        QTR1_TRACE_IF(QTR1_ERROR, "QY Thresholds method error Http Status %d: '%s'", 400, message);
        QTR1_RETURN(clientError(message, 400, v));
      }
      (key ? keyColumn : thresholdColumn) = field(column->getColumnName(), 10);
    } else if (OGX_CaseCompare(f.column, "keyvalue") == 0) {
      keyValue = v;
    } else if (OGX_CaseCompare(f.column, "thresholdvalue") == 0) {
      thresholdValue = v;
    } else if (OGX_CaseCompare(f.column, "thresholddefault") == 0) {
      thresholdDefault = v;
    } else if (OGX_CaseCompare(f.column, "overrides") == 0) {
      raw = v;
    }
  }
  // The agent parses the command as an overrides document: every value is
  // escaped; the client's own overrides XML is passed as it came.
  std::string sit = xmlEscaped(situation.substr(0, 32));
  // Column names take at most 10 characters of the catalog name, and the situation is cut to 32
  // characters before escaping.
  std::string thresholdPart = "<threshold column=\"" + thresholdColumn + "\">" + xmlEscaped(thresholdValue) +
                              "</threshold>";
  std::string defaultPart = "<default><threshold column=\"" + thresholdColumn + "\">" +
                            xmlEscaped(thresholdDefault) + "</threshold></default>";
  // The key and default parts follow the request's element flags, not the filters seen.
  bool key = (_p->elements & ELEMENT_KEYNAME) != 0;
  bool withDefault = (_p->elements & ELEMENT_THRESHOLDDEFAULT) != 0;
  // E.g. situation S1, column BUSY, value 90, with no key and no default, gives thresh:<?xml
  // version="1.0"?><overrides><situation name="S1"><threshold
  // column="BUSY">90</threshold></situation></overrides>.
  std::string command = "thresh:<?xml version=\"1.0\"?><overrides>";
  if (overrides) {
    command += raw;
  } else {
    command += "<situation name=\"" + sit + "\">";
    if (key)
      command += "<key column=\"" + keyColumn + "\" value=\"" + xmlEscaped(keyValue) + "\">" + thresholdPart + "</key>";
    else
      command += thresholdPart;
    if (withDefault) command += defaultPart;
    command += "</situation>";
  }
  command += "</overrides>";
  commandFilters(command);
  for (int i = 0; i < _p->filterCount; ++i)
    QTR1_TRACE_IF(QTR1_DETAIL, "New Filter [%d] Name '%s' Value '%s'", i, _p->filters[i].column,
                  _p->filters[i].value);
  QTR1_RETURN(0);
}

}  // namespace

int WSQL_SetupMethodDefaults(WSQL_HttpRequest* request, WSQL_Hub* hub, WSQL_RequestParms* parms, char* buffer,
                             int length, uint32_t methods) {
  QTR1_FUNCTION("WSQL_SetupMethodDefaults");
  const char* path = request != nullptr ? request->getPathInfo() : "";
  int status = 0;
  try {
    Defaults d(request, hub, parms, buffer, length, methods);
    // Groups are tested by bit, and WTO and thresholds by exact value. A status method without a
    // name element, and any other method, leave parms as they are and return 0.
    if (methods & METHOD_STATUS) {
      if (parms->elements & ELEMENT_NAME) status = d.statusMethod();
    } else if (methods & METHOD_ACTIVATION) {
      status = d.activationMethod();
    } else if (methods == METHOD_QY_WTO) {
      status = d.wtoMethod();
    } else if (methods == METHOD_QY_THRESHOLDS) {
      status = d.thresholdsMethod();
    }
  } catch (const NoRoom&) {
    status = 7;
  } catch (...) {
    // Any other exception becomes 8 with a generic error.
    QTR1_TRACE_IF(QTR1_ERROR, "Abend detected processing Method default values");
    if (request != nullptr)
      request->setRequestError(WSQL_CLIENT_ERROR, "Method default values abnormal end", nullptr, 8);
    QTR1_RETURN(8);
  }
  if (status == 7) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s Insufficient storage for Method default values", path);
    if (request != nullptr) request->setRequestError(WSQL_SERVER_ERROR, "Unable to obtain memory.", nullptr, 7);
  } else if (status != 0 && status != 400) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s Processing error %d", path, status);
    if (request != nullptr)
      request->setRequestError(WSQL_CLIENT_ERROR, "Method default values processing error", nullptr, status);
  }
  QTR1_RETURN(status);
}

namespace {

bool historyColumn(const WSQL_RequestParms* p, const char* name, bool attribute) {
  // Only a history request skips its write-time column: Write_Time as attribute or WRITETIME as
  // column, compared without case.
  return p->history && OGX_CaseCompare(name, attribute ? "Write_Time" : "WRITETIME") == 0;
}

// Attribute names are cleaned in place; a message shows the name as given.
WSQL_Column* lookup(WSQL_Table* table, const char* name, bool attribute, std::string* shown) {
  *shown = std::string(name).substr(0, 79);
  // Attribute names are cleaned in place, which changes the request's own string. The message
  // shows the name as given, cut to 79 characters so it fits the 160-byte text.
  if (!attribute) return table->findColumn(name);
  WSQL_SanitizeName(const_cast<char*>(name));
  return table->findColumnByAttribute(name);
}

int getMethod(WSQL_RequestParms* p, std::string* message) {
  // A request with neither an action nor a target gets NODELIST=*ALL and the all-nodes option. A
  // full parma list gives 7.
  if (!(p->methods & METHOD_ACTION_GIVEN) && !(p->elements & ELEMENT_TARGET)) {
    if (p->parmaCount >= WSQL_MAX_PARMA) return 7;
    p->parma[p->parmaCount++] = {"NODELIST", "*ALL"};
    p->options |= OPT_ALL_NODES;
  }
  // Without columns or filters there is nothing to check against the catalog.
  if (p->columnCount == 0 && p->filterCount == 0) return 0;
  WSQL_Catalog* catalog = getAttributeCatalog();
  const char* name = p->name != nullptr ? p->name : "";
  bool byObject = (p->elements & ELEMENT_OBJECT_NAME) != 0;
  WSQL_Table* table = catalog == nullptr ? nullptr : byObject ? catalog->GetTableByObject(name) : catalog->GetTable(name);
  char text[160];
  if (table == nullptr) {
    // A request with an action passes even when its table is unknown.
    if (p->methods & METHOD_ACTION_GIVEN) return 0;
    snprintf(text, sizeof(text), byObject ? "QY_Get object \"%.79s\" Not Found." : "QY_Get table \"%.79s\" Not Found.",
             name);
    *message = text;
    return 400;
  }
  std::string shown;
  // Every column, then every filter, must exist in the table, and the first missing one gives 400.
  for (uint32_t i = 0; i < p->columnCount; ++i) {
    const char* column = p->columns[i] != nullptr ? p->columns[i] : "";
    bool attribute = p->columnsAreAttributes != 0;
    if (historyColumn(p, column, attribute)) continue;
    if (lookup(table, column, attribute, &shown) == nullptr) {
      snprintf(text, sizeof(text), attribute ? "QY_Get attribute \"%s\" Not Found." : "QY_Get column \"%s\" Not Found.",
               shown.c_str());
      *message = text;
      return 400;
    }
  }
  for (int i = 0; i < p->filterCount; ++i) {
    const char* column = p->filters[i].column != nullptr ? p->filters[i].column : "";
    bool attribute = p->filters[i].isAttribute != 0;
    if (historyColumn(p, column, attribute)) continue;
    if (lookup(table, column, attribute, &shown) == nullptr) {
      snprintf(text, sizeof(text),
               attribute ? "QY_Get filter attribute \"%s\" Not Found." : "QY_Get filter column \"%s\" Not Found.",
               shown.c_str());
      *message = text;
      return 400;
    }
  }
  return 0;
}

}  // namespace

int WSQL_SetupGetMethod(WSQL_HttpRequest* request, WSQL_RequestParms* parms) {
  QTR1_FUNCTION("WSQL_SetupGetMethod");
  const char* client = request != nullptr ? request->getClient() : "";
  std::string message;
  int status;
  try {
    status = getMethod(parms, &message);
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Abend detected processing QY_Get Method values");
    if (request != nullptr) request->setRequestError(WSQL_CLIENT_ERROR, "QY_Get Method values abnormal end", nullptr, 8);
    QTR1_RETURN(8);
  }
  if (status == 400) {
    // The user id is printed with at most 16 characters, since the field need not be terminated.
    QTR1_TRACE_IF(QTR1_ERROR, "%s Request %s %.16s", message.c_str(), client, parms->userid);
    if (request != nullptr) request->setRequestError(WSQL_CLIENT_ERROR, message.c_str(), nullptr, 400);
  } else if (status == 7) {
    QTR1_TRACE_IF(QTR1_ERROR, "%s Request %s %.16s", "Insufficient resources for QY_Get default values", client,
                  parms->userid);
    if (request != nullptr) request->setRequestError(WSQL_SERVER_ERROR, "Unable to obtain memory.", nullptr, 7);
  } else if (status != 0) {
    char text[64];
    snprintf(text, sizeof(text), "QY_Get method setup processing error. %d", status);
    if (request != nullptr) request->setRequestError(WSQL_CLIENT_ERROR, text, nullptr, status);
  }
  QTR1_RETURN(status);
}
