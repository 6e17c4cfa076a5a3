// The SOAP request parser: method table, element table, checks and the
// dispatch into the request engine or a meta request.
#include "WSQL_SoapRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "DS_SQLRequest.h"
#include "OGX_Utilities.h"
#include "WSQL_HubList.h"
#include "WSQL_MetaDispatch.h"
#include "qtr1.h"
#include "textUtils.h"

QTR1_UNIT("websvc", "07.120");

namespace {

// One recognised method element: its tag, the action assumed when the request gives none, and the
// method bit set in the parms.
struct MethodEntry {
  const char* tag;
  const char* action;
  uint32_t bit;
};

// Searched in this order; the first tag equal to an element's wins.
const MethodEntry kMethods[] = {
    {"QY_EMail", "start", METHOD_QY_EMAIL},
    {"QY_Email", "start", METHOD_QY_EMAIL},
    {"QY_Export", "start", METHOD_QY_EXPORT},
    {"QY_Redirect", "start", METHOD_QY_REDIRECT},
    {"QY_Execute", "start", METHOD_QY_EXECUTE},
    {"QY_Get", "start", METHOD_QY_GET},
    {"QY_Alert", "insert", METHOD_QY_ALERT},
    {"QY_Acknowledge", "insert", METHOD_QY_ACKNOWLEDGE},
    {"QY_Reset", "insert", METHOD_QY_RESET},
    {"QY_Resurface", "insert", METHOD_QY_RESURFACE},
    {"QY_SQL", "sql", METHOD_QY_SQL},
    {"QY_WTO", "start", METHOD_QY_WTO},
    {"QY_Activate", "insert", METHOD_QY_ACTIVATE},
    {"QY_Deactivate", "insert", METHOD_QY_DEACTIVATE},
    {"QY_Thresholds", "start", METHOD_QY_THRESHOLDS},
    {"QY_Login", "login", METHOD_QY_LOGIN},
    {"QY_Action", "", METHOD_QY_ACTION},
};

// Action words and their bits, matched exactly and case-sensitively; a word outside this table
// sets only METHOD_ACTION_GIVEN.
const struct {
  const char* word;
  uint32_t bit;
} kActions[] = {{"start", METHOD_START},
                {"insert", METHOD_INSERT},
                {"delete", METHOD_DELETE},
                {"update", METHOD_UPDATE},
                {"events", METHOD_EVENTS}};

// Reads the element table of one request into the record. Each add* call
// returns false once the status is set; later elements are still looked at
// only while the status is 0.
class ElementReader {
 public:
  // Keeps the pointers it is given; `action` receives the request's action word when an action
  // element or the QY_Get default supplies one.
  ElementReader(WSQL_HttpRequest* request, YSZ_XML* document, WSQL_RequestParms* parms, const char** action)
      : _request(request), _doc(document), _p(parms), _action(action) {}

  int read();

 private:
  // The value of the first element with the tag; an empty one is absent.
  char* value(const char* tag) {
    char* v = nullptr;
    int length = 0;
    // A value counts only when getElementValue returns 0; a tag under any parent matches.
    return _doc->getElementValue(tag, &v, &length, nullptr, YSZ_ANY_PARENT) == 0 ? v : nullptr;
  }
  // These predicates test method bits that the parse set before the reader ran; they decide which
  // column a shared element becomes.
  bool status() const { return (_p->methods & METHOD_STATUS) != 0; }
  bool activation() const { return (_p->methods & METHOD_ACTIVATION) != 0; }
  bool is(uint32_t method) const { return (_p->methods & method) != 0; }
  bool actionBit() const { return (_p->methods & METHOD_ACTION_GIVEN) != 0; }
  // Used only in traces; without a request the path is empty.
  const char* path() { return _request != nullptr ? _request->getPathInfo() : ""; }

  void addParma(const char* name, const char* value);
  void addColumn(const char* name, const char* value);
  void addSelectColumn(const char* name);
  void addFilter(const char* column, const char* op, const char* value, uint8_t isAttribute);
  void addTag(const char* tag, const char* value);
  void readParmaArray();
  void readFilterArray();
  void readColumnArray();
  void readData();
  void readRow();
  void readCredential(const char* tag, char* field, uint32_t bit);

  WSQL_HttpRequest* _request;
  YSZ_XML* _doc;
  WSQL_RequestParms* _p;
  const char** _action;
  // Stays 0 until the first refused element. Once set, the add methods and array readers stop
  // storing, and read returns it.
  int _status = 0;
};

// Stores the name and value pointers, not copies. When WSQL_MAX_PARMA entries are full, the next
// entry sets the status instead of being stored.
void ElementReader::addParma(const char* name, const char* v) {
  QTR1_FUNCTION("addParma");
  if (_status != 0) return;
  if (_p->parmaCount >= WSQL_MAX_PARMA) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s has too many parma settings.", path());
    _status = 1;
    return;
  }
  _p->parma[_p->parmaCount++] = {name, v};
}

// A column and its value take the same index in columns and values. A full table on either side
// refuses the whole pair.
void ElementReader::addColumn(const char* name, const char* v) {
  QTR1_FUNCTION("addColumn");
  if (_status != 0) return;
  if (_p->columnCount >= WSQL_MAX_COLUMNS || _p->valueCount >= WSQL_MAX_COLUMNS) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s has too many column values.", path());
    _status = 1;
    return;
  }
  _p->columns[_p->columnCount++] = name;
  _p->values[_p->valueCount++] = v;
}

// Adds a name with no value, so after this call columnCount can exceed valueCount.
void ElementReader::addSelectColumn(const char* name) {
  QTR1_FUNCTION("addSelectColumn");
  if (_status != 0) return;
  if (_p->columnCount >= WSQL_MAX_COLUMNS) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s has too many column values.", path());
    _status = 1;
    return;
  }
  _p->columns[_p->columnCount++] = name;
}

// Drops a filter without a trace when the table is full and ignores _status. Callers that must
// report an overflow check the count first.
void ElementReader::addFilter(const char* column, const char* op, const char* v, uint8_t isAttribute) {
  if (_p->filterCount >= WSQL_MAX_FILTERS) return;
  _p->filters[_p->filterCount++] = {column, op, v, isAttribute};
}

// A tag value of the QY_WTO and QY_Thresholds methods: a filter without an
// operator. A 21st is refused.
void ElementReader::addTag(const char* tag, const char* v) {
  QTR1_FUNCTION("addTag");
  if (_status != 0) return;
  if (_p->filterCount >= WSQL_MAX_FILTERS) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s QY_Threhold has too many tag values.", path());
    _status = 1;
    return;
  }
  addFilter(tag, "", v, 0);
}

// Each element is "name;value" and is split at the first semicolon, in place. For example,
// "NODE;abc;x" gives the name NODE and the value "abc;x". A value with no semicolon refuses the
// request.
void ElementReader::readParmaArray() {
  QTR1_FUNCTION("readParmaArray");
  int count = 0;
  if (_doc->getArray("parma", &count) != 0) return;
  // nextNode runs after every element, including one whose value cannot be read, so positions stay
  // in step with the count.
  for (int i = 0; i < count && _status == 0; ++i, _doc->nextNode()) {
    char* v = nullptr;
    int length = 0;
    if (_doc->getCurrentValue(&v, &length) != 0) continue;
    char* semi = std::strchr(v, ';');
    if (semi == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Request %s has incorrectly formatted parma.", path());
      _status = 1;
      return;
    }
    *semi = '\0';
    addParma(v, semi + 1);
  }
}

// Each filter is "column;operator;value", for example "SEV;GE;5" gives column SEV, operator GE,
// value 5. The "filter" array is used when present, otherwise "afilter", whose filters are marked
// as attributes.
void ElementReader::readFilterArray() {
  QTR1_FUNCTION("readFilterArray");
  int count = 0;
  uint8_t isAttribute = 0;
  if (_doc->getArray("filter", &count) != 0) {
    if (_doc->getArray("afilter", &count) != 0) return;
    isAttribute = 1;
  }
  for (int i = 0; i < count && _status == 0; ++i, _doc->nextNode()) {
    char* v = nullptr;
    int length = 0;
    if (_doc->getCurrentValue(&v, &length) != 0) continue;
    char* first = std::strchr(v, ';');
    char* second = first != nullptr ? std::strchr(first + 1, ';') : nullptr;
    // A full table is refused here with the status, unlike addFilter, which drops the filter
    // without a trace.
    if (_p->filterCount >= WSQL_MAX_FILTERS || second == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Malformed filter: %s", v);
      _status = 1;
      return;
    }
    DateTimeVariable variable;
    // The value part must pass parseDateTimeVariable; results 0 and 5 are accepted, and any other
    // sets a 400 client error.
    int rc = parseDateTimeVariable(second + 1, &variable);
    if (rc != 0 && rc != 5) {
      QTR1_TRACE_IF(QTR1_ERROR, "Malformed filter: %s", v);
      if (_request != nullptr)
        _request->setRequestError(WSQL_CLIENT_ERROR, "Invalid afilter date/time stamp variable.", second + 1, 400);
      _status = 1;
      return;
    }
    *first = '\0';
    *second = '\0';
    addFilter(v, first + 1, second + 1, isAttribute);
  }
}

// Plain names come from the "column" array; failing that, "attribute" names are "object.column".
// For example, "Disk.Free" makes Disk the name when none is set yet and selects Free.
// columnsAreAttributes is set as soon as the attribute array is found, even if it is empty.
void ElementReader::readColumnArray() {
  int count = 0;
  bool attributes = false;
  if (_doc->getArray("column", &count) != 0) {
    if (_doc->getArray("attribute", &count) != 0) return;
    attributes = true;
    _p->columnsAreAttributes = 1;
  }
  for (int i = 0; i < count && _status == 0; ++i, _doc->nextNode()) {
    char* v = nullptr;
    int length = 0;
    if (_doc->getCurrentValue(&v, &length) != 0) continue;
    if (attributes) {
      char* dot = std::strchr(v, '.');
      if (dot != nullptr) {
        *dot = '\0';
        if (_p->name == nullptr || _p->name[0] == '\0') {
          _p->name = v;
          _p->elements |= ELEMENT_OBJECT_NAME;
        }
        v = dot + 1;
      }
    }
    addSelectColumn(v);
  }
}

// For status methods, a data element with children gives one "tag = value" data entry per child,
// up to WSQL_MAX_DATA. A childless data element with text becomes the RESULTS column. For QY_WTO
// its text becomes a filter, and other methods ignore it.
void ElementReader::readData() {
  if (_doc->findElement("data") != 0) return;
  YSZ_DOMNode* data = _doc->getCursor();
  if (status()) {
    if (data->getNumChildren() > 0) {
      _p->elements |= ELEMENT_DATA;
      for (YSZ_DOMNode* child = data->getFirstChild(); child != nullptr; child = data->getNextChild()) {
        if (_p->dataCount >= WSQL_MAX_DATA) break;
        const char* v = child->getValue() != nullptr ? child->getValue() : "";
        _p->data[_p->dataCount++] = {child->getTagname(), "=", v};
      }
    } else if (data->getValueLength() > 0) {
      _p->elements |= ELEMENT_DATA;
      // The counts are checked first, so a full column table drops the data instead of setting the
      // status through addColumn.
      if (_p->columnCount < WSQL_MAX_COLUMNS && _p->valueCount < WSQL_MAX_COLUMNS) addColumn("RESULTS", data->getValue());
    }
  } else if (is(METHOD_QY_WTO) && data->getValueLength() > 0) {
    _p->elements |= ELEMENT_DATA;
    addFilter("data", "", data->getValue(), 0);
  }
}

// Only the row's "column" children that have a name attribute become column/value pairs. rowCount
// is 1 whenever a row element is present, even an empty one.
void ElementReader::readRow() {
  if (_doc->findElement("row") != 0) return;
  _p->elements |= ELEMENT_ROW;
  YSZ_DOMNode* row = _doc->getCursor();
  _p->rowCount = 1;
  for (YSZ_DOMNode* child = row->getFirstChild(); child != nullptr && _status == 0; child = row->getNextChild()) {
    if (std::strcmp(child->getTagname(), "column") != 0) continue;
    char* name = nullptr;
    if (child->getAttribute("name", &name) != 0) continue;
    addColumn(name, child->getValue() != nullptr ? child->getValue() : "");
  }
}

// Copies the value into the zero-filled fixed field. A value of exactly WSQL_LOGON_FIELD
// characters fills the field with no zero after it, and a longer one is refused. The element bit
// is set even when the value is refused.
void ElementReader::readCredential(const char* tag, char* field, uint32_t bit) {
  QTR1_FUNCTION("readCredential");
  char* v = value(tag);
  if (v == nullptr) return;
  _p->elements |= bit;
  size_t n = std::strlen(v);
  if (n > WSQL_LOGON_FIELD) {
    // Neither credential is ever traced in full: the user id shows 16
    // characters at most, the password only its length.
    if (bit == ELEMENT_USERID)
      QTR1_TRACE_IF(QTR1_ERROR, "Request %s Userid '%.16s' Length exceeds %d.", path(), v, WSQL_LOGON_FIELD);
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Request %s Password Length %d exceeds %d.", path(), static_cast<int>(n),
                    WSQL_LOGON_FIELD);
    // A refusal keeps only the first status; read still goes on to later elements.
    if (_status == 0) _status = 1;
    return;
  }
  std::memset(field, 0, WSQL_LOGON_FIELD);
  std::memcpy(field, v, n);
}

// Reads the elements in a fixed order. The method bits from the parse pick each shared element's
// meaning, and "action" is read before the column array, which is read only when METHOD_START is
// set. Returns 0 or 1.
int ElementReader::read() {
  QTR1_FUNCTION("ElementReader::read");
  char* v;
  if ((v = value("table")) != nullptr) {
    _p->name = v;
    _p->elements &= ~ELEMENT_OBJECT_NAME;
  }
  // When both "table" and "object" are present, the object wins and marks the name as an object
  // name.
  if ((v = value("object")) != nullptr) {
    _p->name = v;
    _p->elements |= ELEMENT_OBJECT_NAME;
  }
  if ((v = value("results")) != nullptr) {
    _p->elements |= ELEMENT_RESULTS;
    // For status methods the results text is a column value; otherwise it only turns result
    // parsing on when OGX_CaseCompare matches "parse".
    if (status())
      addColumn("RESULTS", v);
    else
      _p->parseResults = OGX_CaseCompare(v, "parse") == 0 ? 1 : 0;
  }
  if ((v = value("timestamp")) != nullptr) {
    _p->elements |= ELEMENT_TIMESTAMP;
    if (status()) addColumn("LCLTMSTMP", v);
  }
  // atoi gives 0 for text that is not a number.
  if ((v = value("intv")) != nullptr) _p->interval = atoi(v);
  // "targets" is taken before "target". The value is also passed on as the NODELIST parma, and
  // QY_Get with exactly "*ALL" asks for all nodes.
  if ((v = value("targets")) != nullptr || (v = value("target")) != nullptr) {
    _p->elements |= ELEMENT_TARGET;
    _p->target = v;
    addParma("NODELIST", v);
    if (is(METHOD_QY_GET) && std::strcmp(v, "*ALL") == 0) _p->options |= OPT_ALL_NODES;
  }
  if (_status == 0) readParmaArray();
  if (_status == 0) readFilterArray();
  // The alias is resolved to a hub later, by WSQL_StartSoapRequest.
  if ((v = value("hub")) != nullptr) _p->hubAlias = v;
  // While METHOD_ACTION_GIVEN is set, the name is also the SITNAME parma. By method, it then
  // becomes the situation plus the SITNAME column, the OBJNAME column, or a "name" tag for
  // QY_Thresholds.
  if ((v = value("name")) != nullptr) {
    _p->elements |= ELEMENT_NAME;
    if (actionBit()) addParma("SITNAME", v);
    if (status()) {
      _p->situation = v;
      addColumn("SITNAME", v);
    } else if (activation()) {
      addColumn("OBJNAME", v);
    } else if (is(METHOD_QY_THRESHOLDS)) {
      addTag("name", v);
    }
  }
  // ELEMENT_SOURCE is set in every case; a column (ORIGINNODE or NODEL) is added only while
  // METHOD_ACTION_GIVEN is clear.
  if ((v = value("source")) != nullptr) {
    _p->elements |= ELEMENT_SOURCE;
    if (!actionBit()) {
      if (status())
        addColumn("ORIGINNODE", v);
      else if (activation())
        addColumn("NODEL", v);
    }
  }
  if ((v = value("xsl")) != nullptr && _request != nullptr) _request->addXSLReference(v);
  // Only the first character counts: Y or y means yes, and anything else means no.
  if ((v = value("history")) != nullptr) _p->history = (v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
  // A given action sets METHOD_ACTION_GIVEN plus its bit from kActions. Without one, QY_Get
  // defaults to "start" and all other methods keep their table action.
  if ((v = value("action")) != nullptr) {
    *_action = v;
    _p->methods |= METHOD_ACTION_GIVEN;
    for (const auto& a : kActions)
      if (std::strcmp(v, a.word) == 0) _p->methods |= a.bit;
  } else if (is(METHOD_QY_GET)) {
    *_action = "start";
    _p->methods |= METHOD_START;
  }
  if (_status == 0 && (_p->methods & METHOD_START)) readColumnArray();
  if ((v = value("sql")) != nullptr) _p->sql = v;
  if ((v = value("thrunode")) != nullptr) _p->thrunode = v;
  if (_status == 0) readData();
  if ((v = value("expire")) != nullptr) _p->expire = v;
  if (_status == 0) readRow();
  // For QY_WTO, severity and category become filters with no operator; other methods ignore them.
  if (is(METHOD_QY_WTO)) {
    if ((v = value("severity")) != nullptr) {
      _p->elements |= ELEMENT_SEVERITY;
      addFilter("severity", "", v, 0);
    }
    if ((v = value("category")) != nullptr) {
      _p->elements |= ELEMENT_CATEGORY;
      addFilter("category", "", v, 0);
    }
  }
  if ((v = value("item")) != nullptr) {
    _p->elements |= ELEMENT_ITEM;
    if (status()) addColumn("ATOMIZE", v);
  }
  // For activation, "policy" gives OBJCLASS 5130 and any other type gives 5140. For QY_Alert, pure
  // or 1 gives TYPE 1, meta or 2 gives 2, and anything else gives 0. For other status methods the
  // type bit is cleared again.
  if ((v = value("type")) != nullptr) {
    _p->elements |= ELEMENT_TYPE;
    if (activation()) {
      addColumn("OBJCLASS", OGX_CaseCompare(v, "policy") == 0 ? "5130" : "5140");
    } else if (is(METHOD_QY_ALERT)) {
      const char* type = "0";
      if (OGX_CaseCompare(v, "pure") == 0 || OGX_CaseCompare(v, "1") == 0)
        type = "1";
      else if (OGX_CaseCompare(v, "meta") == 0 || OGX_CaseCompare(v, "2") == 0)
        type = "2";
      addColumn("TYPE", type);
    } else if (status()) {
      _p->elements &= ~ELEMENT_TYPE;
    }
  }
  readCredential("userid", _p->userid, ELEMENT_USERID);
  readCredential("password", _p->password, ELEMENT_PASSWORD);
  // The element's presence alone marks the request persisted; its value is not read.
  if (value("PersistRequest") != nullptr) _p->elements |= ELEMENT_PERSIST;
  if ((v = value("handle")) != nullptr) _p->handle = v;
  // An overrides element passes its first child's raw text as one filter, and the threshold tags
  // are then not read. Otherwise each threshold tag present becomes a filter. Key and threshold
  // names may be "object.name", and the object part becomes the name only when none is set.
  if (is(METHOD_QY_THRESHOLDS)) {
    if (_doc->findElement("overrides") == 0) {
      _p->elements |= ELEMENT_OVERRIDES;
      _p->options |= OPT_RAW_OVERRIDES;
      char* text = nullptr;
      int length = 0;
      if (_doc->extractFirstChild(&text, &length) != 0) text = const_cast<char*>("");
      if (_p->filterCount < WSQL_MAX_FILTERS) addFilter("overrides", "", text, 0);
    } else {
      static const struct {
        const char* tag;
        uint32_t bit;
        bool qualified;
      } kTags[] = {{"keyname", ELEMENT_KEYNAME, true},
                   {"keyvalue", ELEMENT_KEYVALUE, false},
                   {"thresholdname", ELEMENT_THRESHOLDNAME, true},
                   {"thresholdvalue", ELEMENT_THRESHOLDVALUE, false},
                   {"thresholddefault", ELEMENT_THRESHOLDDEFAULT, false}};
      for (const auto& t : kTags) {
        if ((v = value(t.tag)) == nullptr) continue;
        _p->elements |= t.bit;
        if (t.qualified) {
          char* dot = std::strchr(v, '.');
          if (dot != nullptr) {
            *dot = '\0';
            if (_p->name == nullptr || _p->name[0] == '\0') _p->name = v;
            v = dot + 1;
          }
        }
        if (_p->filterCount < WSQL_MAX_FILTERS) addFilter(t.tag, "", v, 0);
      }
    }
  }
  QTR1_RETURN(_status);
}

// The requester's credentials are a user id and a password, both given.
bool hasCredentials(const WSQL_RequestParms* p) {
  return (p->elements & (ELEMENT_USERID | ELEMENT_PASSWORD)) == (ELEMENT_USERID | ELEMENT_PASSWORD);
}

// Records the error on the request when there is one and returns the status, so callers can return
// it directly.
int clientError(WSQL_HttpRequest* request, const char* message, int status, const char* detail = nullptr) {
  if (request != nullptr) request->setRequestError(WSQL_CLIENT_ERROR, message, detail, status);
  return status;
}

// The checks of one method and its defaults; 0 or the status.
int checkMethod(WSQL_HttpRequest* request, WSQL_Hub* hub, WSQL_RequestParms* p, char* scratch) {
  QTR1_FUNCTION("checkMethod");
  uint32_t masked = p->methods & METHOD_VALID;
  uint32_t e = p->elements;
  if (masked == METHOD_QY_GET || masked == (METHOD_QY_GET | METHOD_ACTION_GIVEN))
    QTR1_RETURN(WSQL_SetupGetMethod(request, p));
  if (masked == METHOD_QY_THRESHOLDS) {
    const char* message = nullptr;
    // With overrides only a target is needed. Without them, a name and a threshold name and value
    // are also needed, and a key name and key value must come together. The first missing item is
    // reported.
    if (!(e & ELEMENT_TARGET)) {
      message = "Must specify a target with QY Thresholds method";
    } else if (!(e & ELEMENT_OVERRIDES)) {
      if (!(e & ELEMENT_NAME))
        message = "Must specify a situation name with QY Thresholds method";
      else if (!(e & ELEMENT_THRESHOLDNAME) || !(e & ELEMENT_THRESHOLDVALUE))
        message = "Must specify Threshold Name/Value with QY Thresholds method.";
      else if ((e & ELEMENT_KEYVALUE) && !(e & ELEMENT_KEYNAME))
        message = "Must specify a key name with key value for QY Thresholds method";
      else if ((e & ELEMENT_KEYNAME) && !(e & ELEMENT_KEYVALUE))
        message = "Must specify a key value with key name for QY Thresholds method";
    }
    if (message != nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "QY Thresholds method Error Http Status %d: '%s'", 400, message);
      QTR1_RETURN(clientError(request, message, 400));
    }
    QTR1_RETURN(WSQL_SetupMethodDefaults(request, hub, p, scratch, WSQL_SCRATCH_SIZE, masked));
  }
  if (masked == METHOD_QY_WTO) {
    if (!(e & ELEMENT_DATA)) QTR1_RETURN(clientError(request, "Must specify data for QY WTO method", 400));
    QTR1_RETURN(WSQL_SetupMethodDefaults(request, hub, p, scratch, WSQL_SCRATCH_SIZE, masked));
  }
  bool isStatus = masked == METHOD_QY_ALERT || masked == METHOD_QY_ACKNOWLEDGE || masked == METHOD_QY_RESET ||
                  masked == METHOD_QY_RESURFACE;
  bool isActivation = masked == METHOD_QY_ACTIVATE || masked == METHOD_QY_DEACTIVATE;
  if (isStatus) {
    if (masked == METHOD_QY_ALERT && !(e & ELEMENT_SOURCE)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Must specify an source name with QY_Alert.");
      QTR1_RETURN(clientError(request, "Invalid or missing source name for QY_Alert.", 400));
    }
    // Status methods: results need a timestamp and exclude data. A QY_Acknowledge expire must be
    // at least 1, and text that is not a number gives 0 and is refused.
    if ((e & ELEMENT_RESULTS) && !(e & ELEMENT_TIMESTAMP))
      QTR1_RETURN(clientError(request, "Missing timestamp for results in QY status method.", 400));
    if ((e & ELEMENT_RESULTS) && (e & ELEMENT_DATA))
      QTR1_RETURN(clientError(request, "Results and data cannot both be specified in QY status method.", 400));
    if (masked == METHOD_QY_ACKNOWLEDGE && p->expire != nullptr && atoi(p->expire) < 1) {
      QTR1_TRACE_IF(QTR1_ERROR, "Invalid QY_Alert expire value.");
      QTR1_RETURN(clientError(request, "Invalid QY_Alert expire value.", 400));
    }
  }
  // Status and activation methods both need a name; activation also needs a type.
  if (isStatus || isActivation) {
    if (!(e & ELEMENT_NAME)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Must specify an object name with QY status method.");
      QTR1_RETURN(clientError(request, "Invalid or missing object name.", 400));
    }
    if (isActivation && !(e & ELEMENT_TYPE)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Must specify an object type with QY Activation method.");
      QTR1_RETURN(clientError(request, "Invalid or missing object name.", 400));
    }
    QTR1_RETURN(WSQL_SetupMethodDefaults(request, hub, p, scratch, WSQL_SCRATCH_SIZE, masked));
  }
  QTR1_RETURN(0);
}

bool validAction(const char* action) {
  // Accepts exactly these four words, compared case-sensitively.
  static const char* const kAllowed[] = {"start", "insert", "delete", "events"};
  for (const char* a : kAllowed)
    if (std::strcmp(action, a) == 0) return true;
  return false;
}

// Runs the request through the engine: a persisted one found by its handle,
// else a new one. The status of the first failing step.
int runRequest(WSQL_HttpRequest* request, WSQL_Hub* hub, WSQL_RequestParms* p, const char* action) {
  QTR1_FUNCTION("runRequest");
  int status = 0;
  WSQL_Request* engine = nullptr;
  // The handle is read as a decimal number; if no request is found, a new one is started. A found
  // request with input markers needs new values or filters to resume (status 1 otherwise), and is
  // then fetched and processed.
  if (p->handle != nullptr) {
    engine = WSQL_Request::locateRequest(static_cast<uint32_t>(strtoul(p->handle, nullptr, 10)), hub, p, request);
    if (engine != nullptr) {
      if (engine->getFlags() & OPT_INPUT_MARKERS) {
        if (p->valueCount > 0 || p->filterCount > 0)
          status = engine->buildInput(p);
        else
          status = clientError(request, "Invalid or missing updates to resume request.", 1);
      }
      if (status == 0) status = engine->Fetch(action, 1);
      if (status == 0) status = engine->Process(action);
    }
  }
  if (engine == nullptr) {
    engine = new (std::nothrow) WSQL_Request(hub, request);
    // 7 when the engine cannot be allocated.
    if (engine == nullptr) QTR1_RETURN(7);
    status = engine->InitReq(p, action);
    if (status == 0) status = engine->Start();
    if (status == 0) status = engine->Fetch(action, 1);
    if (status == 0) status = engine->Process(action);
  }
  // A failed or non-persisted engine is finished and deleted. A persisted one is kept for a later
  // handle, and only release is called.
  if (!engine->isPersisted() || status != 0) {
    engine->Done(status);
    delete engine;
  } else {
    engine->release();
  }
  QTR1_RETURN(status);
}

}  // namespace

// Parses the text into the caller's document (with no text, the document is used as it stands) and
// finds the method element. It takes the element's persist and handle attributes, then lets
// ElementReader fill the parms. Returns 0, 1 for bad XML or SOAP, the reader's status, or 8 when
// an exception is caught.
int WSQL_ParseSoapRequest(WSQL_HttpRequest* request, WSQL_Hub*, const char* text, int length,
                          WSQL_RequestParms* p, const char** action, YSZ_XML* document) {
  QTR1_FUNCTION("WSQL_ParseSoapRequest");
  try {
    if (text != nullptr) {
      int rc = document->parseMessage(text, length);
      if (rc != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "xmlParserStatus:  %d\n", rc);
        QTR1_RETURN(clientError(request, "XML parse error", 1, document->getErrorText()));
      }
      // Refused only when an Envelope is found but no Body; a document without an Envelope is read
      // as it stands.
      if (document->findChildElement("SOAP-ENV:Envelope") == 0 && document->findChildElement("SOAP-ENV:Body") != 0)
        QTR1_RETURN(clientError(request, "Invalid SOAP message", 1));
    }
    const MethodEntry* method = nullptr;
    // Down the chain of first children until an element names a method.
    for (YSZ_DOMNode* node = document->getFirstChild(); node != nullptr; node = document->getFirstChild()) {
      for (const auto& m : kMethods) {
        if (std::strcmp(node->getTagname(), m.tag) == 0) {
          method = &m;
          break;
        }
      }
      if (method != nullptr) break;
    }
    // Without a method element the reader still runs, and WSQL_StartSoapRequest then refuses the
    // request for its missing method.
    if (method != nullptr) {
      *action = method->action;
      p->methods |= method->bit;
      p->options |= OPT_QY_METHOD;
      QTR1_TRACE_IF(QTR1_DETAIL, "QY_Method '%s' default action '%s' type 0x%x", method->tag, method->action,
                    method->bit);
      if (document->getAttributeList() == 0) {
        char* name = nullptr;
        char* value = nullptr;
        while (document->getNextAttribute(&name, &value) == 0) {
          // The persist attribute counts only when OGX_CaseCompare matches "yes"; the handle is
          // kept as text and read as a number in runRequest.
          if (std::strcmp(name, "persist") == 0 && OGX_CaseCompare(value, "yes") == 0) p->elements |= ELEMENT_PERSIST;
          if (std::strcmp(name, "handle") == 0) p->handle = value;
        }
      }
      // A meta request reads the document itself.
      if (p->methods & METHOD_META) QTR1_RETURN(0);
    }
    ElementReader reader(request, document, p, action);
    QTR1_RETURN(reader.read());
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Abend detected parsing Client Data");
    if (request != nullptr)
      request->setRequestError(WSQL_SERVER_ERROR, "Internal error parsing client XML request.", nullptr, 8);
    QTR1_RETURN(8);
  }
}

// Drives one request: parse, then an optional hub switch by alias, then a hub login when the hub
// has no server path. Method and credential checks follow, and then either a meta request or the
// engine runs. Each step runs only while the status is 0.
int WSQL_StartSoapRequest(WSQL_HttpRequest* request, WSQL_Hub* hub, const char* text, int length,
                          WSQL_RequestParms* p, const char** action) {
  QTR1_FUNCTION("WSQL_StartSoapRequest");
  auto document = std::make_unique<YSZ_XML>();
  auto scratch = std::make_unique<char[]>(WSQL_SCRATCH_SIZE);
  std::memset(scratch.get(), 0, WSQL_SCRATCH_SIZE);
  // The client is "host:port". The host part, cut to WSQL_LOGON_FIELD bytes, goes to clientHost;
  // for example "box:5000" gives "box". Without a colon nothing is copied.
  const char* client = request->getClient();
  const char* colon = client != nullptr ? std::strchr(client, ':') : nullptr;
  if (colon != nullptr) {
    size_t n = static_cast<size_t>(colon - client);
    std::memcpy(p->clientHost, client, std::min<size_t>(n, WSQL_LOGON_FIELD));
  }
  int status = WSQL_ParseSoapRequest(request, hub, text, length, p, action, document.get());
  if (status == 0 && p->hubAlias != nullptr) {
    hub = WSQL_Find_Hub(p->hubAlias);
    if (hub == nullptr) status = clientError(request, "Invalid Hub Alias.", 400);
  }
  if (status == 0) {
    bool noPath;
    // Only the path test is done under the hub's lock; the login runs after the lock is released.
    QKV1_GetLock(hub->getLock());
    noPath = hub->getServerPath() == nullptr || hub->getServerPath()[0] == '\0';
    QKV1_ReleaseLock(hub->getLock());
    if (noPath) {
      DS_SQLRequest logon(hub, nullptr);
      logon.shareHubPath();
      int rc = logon.login(0);
      // Any login failure gives 400. The version message is used only when the login reports
      // YHB_INCOMPATIBLE and the hub is not compatible.
      if (rc != 0) {
        status = 400;
        if (rc == YHB_INCOMPATIBLE && !hub->isCompatible())
          clientError(request, "HUB Version is incompatible.", status, hub->getName());
        else
          clientError(request, "Unable to contact ZHX server.", status);
      }
    }
  }
  uint32_t masked = p->methods & METHOD_VALID;
  if (status == 0 && masked == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Must specify a valid QY method in request.");
    status = clientError(request, "Invalid or missing QY method in string.", 400);
  }
  // For non-meta requests on a hub whose validate level is 3, both userid and password must be
  // present, else 401.
  if (status == 0 && !(masked & METHOD_META) && hub->getValidate() == 3 && !hasCredentials(p)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Must specify a Userid or Password for ZHX validation.");
    status = clientError(request, "Missing Userid or Password for ZHX validation.", 401);
  }
  if (status == 0) status = checkMethod(request, hub, p, scratch.get());
  if (status == 0) {
    if (masked & METHOD_META) {
      // When several meta bits are set, email wins over export, then redirect; execute is used
      // otherwise.
      uint32_t meta = (masked & METHOD_QY_EMAIL)      ? METHOD_QY_EMAIL
                      : (masked & METHOD_QY_EXPORT)   ? METHOD_QY_EXPORT
                      : (masked & METHOD_QY_REDIRECT) ? METHOD_QY_REDIRECT
                                                      : METHOD_QY_EXECUTE;
      status = WSQL_StartMetaRequest(request, hub, document.get(), meta);
    } else if ((p->name != nullptr && p->name[0] != '\0') || (p->methods & METHOD_QY_SQL)) {
      if (*action == nullptr || (*action)[0] == '\0' ||
          ((p->methods & METHOD_ACTION_GIVEN) && !validAction(*action))) {
        QTR1_TRACE_IF(QTR1_ERROR, "Must specify a valid action with request.");
        status = clientError(request, "Invalid or missing action in query string.", 400);
      } else {
        status = runRequest(request, hub, p, *action);
      }
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Must specify a table with request.");
      status = clientError(request, "Invalid or missing object or table in request string.", 400);
    }
  }
  // Any failure not already recorded on the request is recorded here as a server error carrying
  // the status, for example "Unable to start request (400)".
  if (status != 0 && !request->hasError()) {
    char message[64];
    snprintf(message, sizeof(message), "Unable to start request (%d)", status);
    request->setRequestError(WSQL_SERVER_ERROR, message, nullptr, status);
  }
  QTR1_RETURN(status);
}

// Reads the posted body and runs it as a SOAP request with zeroed parms. The SOAP response is
// written in every case, even when reading the body failed.
int WSQL_ParsePostRequest(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("WSQL_ParsePostRequest");
  request->dump();
  char* text = nullptr;
  int length = 0;
  int status = request->readClient(&text, &length);
  if (status != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to read client data. status %d.", status);
    request->setRequestError(WSQL_SERVER_ERROR, "Unable to extract client data from posted request.", nullptr,
                             status);
  } else {
    WSQL_RequestParms parms;
    std::memset(&parms, 0, sizeof(parms));
    const char* action = nullptr;
    status = WSQL_StartSoapRequest(request, hub, text, length, &parms, &action);
  }
  (void)request->WriteSoapResponse();
  // The body buffer is freed after the response is written, on every path.
  free(text);
  QTR1_RETURN(status);
}
