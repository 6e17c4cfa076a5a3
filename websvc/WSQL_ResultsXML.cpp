// Results to XML: the TABLE element with its rows, parsed RESULTS columns,
// the events form and the REQUEST document of form requests.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "WSQL_Catalog.h"
#include "WSQL_HubCache.h"
#include "WSQL_Request.h"
#include "qtr1.h"

// Turns a request's results into XML on its HTTP output. WriteResponse writes the REQUEST
// document: the echoed query pairs, then the TABLE head, then the select's rows through writeRows.
// writeRows fetches every row. It maps each entry to a catalog column with cacheAttributes on the
// first row, then formats the row with writeRow. writeRow formats each column by its SQL type; for
// parsing requests, the RESULTS column is expanded by writeResultColumn into its own TABLE
// elements. The events action takes buildEventsXML instead, which joins each event row with the
// hub cache's templates while holding the hub's cache mutex.
QTR1_UNIT("websvc", "07.142");

namespace {

// Above 383 the low bit is cleared, so 449 and 448 both become 448 and 497 becomes 496; 383 and
// below stay as given.
int baseType(int type) { return type > 383 ? (type & ~1) : type; }

// A zero or negative length gives an empty string; trailing spaces and NULs are dropped, so "AB
// \0" becomes "AB".
std::string trimmed(const unsigned char* data, int length) {
  std::string s(reinterpret_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// True for a control byte other than tab, newline or return, for any XML special character, and,
// when `highBytes` is set, for any byte of 128 or more; callers then wrap the value in a CDATA
// section.
bool needsCdata(const std::string& s, bool highBytes) {
  for (unsigned char c : s) {
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return true;
    if (highBytes && c >= 128) return true;
    if (c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') return true;
  }
  return false;
}

// "]]>" inside a section would end it: split it over two sections.
std::string cdataSafe(const std::string& s) {
  std::string out;
  size_t start = 0, at;
  // Example: "a]]>b" becomes "a]]]]><![CDATA[>b", which reads back as "a]]>b" once the caller's
  // outer section is added.
  while ((at = s.find("]]>", start)) != std::string::npos) {
    out += s.substr(start, at - start) + "]]]]><![CDATA[>";
    start = at + 3;
  }
  return out + s.substr(start);
}

// A value with no match in the column's enumeration, or a column without one, passes through
// unchanged.
std::string enumerated(WSQL_Column* c, const std::string& v) {
  if (c->getEnumeration() == nullptr) return v;
  const char* e = c->GetEnumeration(v.c_str());
  return e != nullptr ? e : v;
}

// Drops the qualifier up to the first dot: "T.COL" gives "COL", and a name without a dot is kept
// whole.
std::string columnPart(const YHB_Entry& e) {
  std::string q(e.name, e.nameLength);
  size_t dot = q.find('.');
  return dot == std::string::npos ? q : q.substr(dot + 1);
}

// The first character must be a letter or underscore and the rest letters, digits, '_', '-' or
// '.'; null fails. Names that fail are left out of the output.
bool isXmlName(const char* n) {
  if (n == nullptr || !(isalpha(static_cast<unsigned char>(*n)) || *n == '_')) return false;
  for (const char* p = n + 1; *p != '\0'; ++p)
    if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.')) return false;
  return true;
}

}  // namespace

// Little-endian signed value of 1, 2 or 4 bytes, so FE FF with length 2 gives -2; any other length
// gives 0.
int32_t WSQL_Request::binaryToInt(const unsigned char* d, int length) {
  switch (length) {
    case 1: return static_cast<int8_t>(d[0]);
    case 2: return static_cast<int16_t>(d[0] | (d[1] << 8));
    case 4: return static_cast<int32_t>(static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
                                        (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24));
    default: return 0;
  }
}

// Builds one slot per row entry at the same index, so writeRow can pair entry i with columns[i]. A
// dynamic table gains unknown columns; a fixed one leaves them null. A column that was found takes
// the row entry's type.
void WSQL_Request::cacheAttributes(std::vector<WSQL_Column*>& columns, YHB_Descriptor* row) {
  QTR1_FUNCTION("cacheAttributes");
  columns.clear();
  for (int i = 0; i < row->used; ++i) {
    std::string name = columnPart(row->entry[i]);
    // The catalog's tables are shared by every request: a column is found
    // and added in one step under the table's lock.
    bool added = false;
    WSQL_Column* c = table->getDynamic() ? table->findOrAddColumn(name.c_str(), row->entry[i].type, &added)
                                         : table->findColumn(name.c_str());
    if (added) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Dynamically added column %s to table %s : type %d", name.c_str(),
                    table->getTableName(), row->entry[i].type);
    } else if (c != nullptr) {
      c->setType(row->entry[i].type);
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "Unable to find attr: %s", name.c_str());
    }
    columns.push_back(c);  // none: the column is skipped by writeRow
  }
  QTR1_RETURN_VOID();
}

void WSQL_Request::writeRow(YHB_Descriptor* row, std::vector<WSQL_Column*>& columns) {
  QTR1_FUNCTION("writeRow");
  WSQL_HttpRequest* out = httpRequest;
  out->appendText("<ROW>\n");
  std::string title;
  bool titleFound = false;
  std::string inodeName;
  bool systables = std::strcmp(table->getTableName(), "SYSTEM.SYSTABLES") == 0;
  bool inodests = table->getDynamic() && std::strcmp(table->getTableName(), "Q9SRV.INODESTS") == 0;
  // Bounded by both sizes in case the descriptor grew after the columns were cached on the first
  // row.
  for (int i = 0; i < row->used && i < static_cast<int>(columns.size()); ++i) {
    WSQL_Column* c = columns[i];
    if (c == nullptr) continue;
    YHB_Entry& e = row->entry[i];
    int type = baseType(e.type);
    const char* element = c->getAttributeName()[0] != '\0' ? c->getAttributeName() : c->getColumnName();
    // These types get dt="number" on their element; every other type is written as plain text.
    bool number = type == 500 || type == 2 || type == 496 || type == 1006;
    out->appendText("<");
    out->appendText(element);
    out->appendText(number ? " dt=\"number\">" : ">");
    std::string column = c->getColumnName();
    // Only when the length fits the maximum is the packed text expanded; otherwise the element
    // stays empty.
    if (parseResults && column == "RESULTS") {
      if (e.length <= e.maxLength) writeResultColumn(reinterpret_cast<const char*>(e.data), e.length);
    } else if (type == 1018 && e.length > e.maxLength) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Invalid Length - %d  Max Length - %d New Length - 0", e.length, e.maxLength);
      e.length = 0;
    } else if (type == 1018 || type == 1022) {
      std::string v = trimmed(e.data, e.length);
      if (needsCdata(v, false)) {
        out->appendText("<![CDATA[");
        out->appendValue(cdataSafe(v).c_str());
        out->appendText("]]>");
      } else {
        out->appendValue(v.c_str());
      }
    } else if (type == 1008) {
      std::string v;
      if (e.length < 5) {
        char hex[16];
        snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(binaryToInt(e.data, e.length)));
        v = enumerated(c, hex);
      } else {
        v.assign(reinterpret_cast<const char*>(e.data), e.length);
      }
      out->appendEscaped(v.c_str());
    } else if (type == 448 && e.length > e.maxLength) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Invalid Length - %d  Max Length - %d  New Length - 0", e.length, e.maxLength);
      e.length = 0;
    } else if (type == 496 || type == 500) {
      int32_t value = binaryToInt(e.data, e.length);
      char text[64];
      if (c->getScale() != 0)
        snprintf(text, sizeof(text), "%.*lf", c->getScale(), value / std::pow(10.0, c->getScale()));
      else
        snprintf(text, sizeof(text), "%d", value);
      out->appendEscaped(enumerated(c, text).c_str());
    } else {
      std::string v = enumerated(c, trimmed(e.data, e.length));
      // In SYSTEM.SYSTABLES the APPL_NAME value starts "APPL." and the following TABL_NAME
      // completes it. A catalog table of that name supplies the Title written after the columns,
      // so APPL_NAME must come first in the row.
      if (systables && column == "APPL_NAME") {
        title = v + ".";
      } else if (systables && column == "TABL_NAME") {
        title += v;
        WSQL_Catalog* catalog = getAttributeCatalog();
        WSQL_Table* t = catalog != nullptr ? catalog->GetTable(title.c_str()) : nullptr;
        if (t != nullptr) {
          title = t->getObjectName() != nullptr ? t->getObjectName() : "";
          titleFound = true;
        }
      }
      // The NODE value (first 32 characters) is kept for a later THRUNODE column in the same row.
      // If the THRUNODE differs from the hub's node, the cached node's thru-node replaces it when
      // that thru-node is set and differs from the node's own name.
      if (inodests && column == "NODE") inodeName = v.substr(0, 32);
      if (inodests && column == "THRUNODE" && v != (hub->getHubNode() ? hub->getHubNode() : "")) {
        // The cached node is read under the hub's cache mutex, so the cache cannot change while
        // its thru-node is copied.
        std::lock_guard<std::recursive_mutex> hold(hub->getCacheMutex());
        Node* n = hub->lookupCachedNode(inodeName.c_str());
        if (n != nullptr && n->thruNode[0] != '\0' && std::strcmp(n->thruNode, n->name) != 0) {
          QTR1_TRACE_IF(QTR1_DETAIL, "Changing thrunode of %s from %s to %s", inodeName.c_str(), v.c_str(), n->thruNode);
          v = n->thruNode;
        }
      }
      if (needsCdata(v, true)) {
        out->appendText("<![CDATA[");
        out->appendText(cdataSafe(v).c_str());
        out->appendText("]]>");
      } else {
        out->appendText(v.c_str());
      }
    }
    std::string close = "</" + std::string(element) + ">\n";
    out->appendText(close.c_str());
  }
  // Written only when the catalog lookup found a table, after all column elements of the row.
  if (titleFound) {
    out->appendText("<Title>");
    out->appendEscaped(title.c_str());
    out->appendText("</Title>");
  }
  out->appendText("</ROW>\n");
  QTR1_RETURN_VOID();
}

// The last byte is not part of the text, so a length of 1 or less writes nothing. The text is an
// optional "*PREDICATE...=value;" prefix, then rows split by '~' holding "TABLE.COLUMN=value;"
// items. A missing ';', '=' or dot gives status 6 and stops both loops.
int WSQL_Request::writeResultColumn(const char* data, int length) {
  QTR1_FUNCTION("writeResultColumn");
  if (length <= 1) QTR1_RETURN(0);
  WSQL_HttpRequest* out = httpRequest;
  std::string text(data, static_cast<size_t>(length - 1));
  size_t pos = 0;
  // Only the part after the prefix's first '=' is written as PREDICATE; a prefix without '='
  // writes nothing but is still skipped.
  if (text.compare(0, 10, "*PREDICATE") == 0) {
    size_t semi = text.find(';');
    if (semi == std::string::npos) {
      QTR1_TRACE_IF(QTR1_ERROR, "*PREDICATE missing \";\", unknown predicate format. status %d", 6);
      QTR1_RETURN(6);
    }
    std::string predicate = text.substr(0, semi);
    size_t eq = predicate.find('=');
    if (eq != std::string::npos) {
      out->appendText("<PREDICATE>");
      out->appendEscapedValue(predicate.substr(eq + 1).c_str());
      out->appendText("</PREDICATE>\n");
    }
    pos = semi + 1;
  }
  WSQL_Table* open = nullptr;
  std::string openName;
  int rc = 0;
  bool firstColumn = true;
  // Example: "T.A=1;T.B=2;~T.A=3;" opens one TABLE for T with two ROWs, A and B in the first and A
  // in the second, assuming the catalog knows T.
  while (pos < text.size() && rc == 0) {
    size_t rowEnd = text.find('~', pos);
    std::string row = text.substr(pos, rowEnd == std::string::npos ? std::string::npos : rowEnd - pos);
    pos = rowEnd == std::string::npos ? text.size() : rowEnd + 1;
    // The first row gets its ROW from the TABLE head instead, as the table is still closed here.
    if (open != nullptr) out->appendText("<ROW>\n");
    size_t cpos = 0;
    while (cpos < row.size()) {
      size_t semi = row.find(';', cpos);
      if (semi == std::string::npos) {
        QTR1_TRACE_IF(QTR1_ERROR, "Column missing \";\". status %d", 6);
        rc = 6;
        break;
      }
      std::string column = row.substr(cpos, semi - cpos);
      cpos = semi + 1;
      size_t eq = column.find('=');
      if (eq == std::string::npos) {
        QTR1_TRACE_IF(QTR1_ERROR, "Unknown column found missing \"=\": %.*s status %d", static_cast<int>(column.size()),
                      column.c_str(), 6);
        rc = 6;
        break;
      }
      std::string qualified = column.substr(0, eq);
      std::string value = column.substr(eq + 1);
      size_t dot = qualified.find('.');
      if (dot == std::string::npos) {
        QTR1_TRACE_IF(QTR1_ERROR, "Unqualified column name %s in result. status %d", qualified.c_str(), 6);
        rc = 6;
        break;
      }
      std::string tableName = qualified.substr(0, dot);
      std::string columnName = qualified.substr(dot + 1);
      // A new table name closes the open TABLE and looks up the new one unqualified. An unknown
      // table leaves none open, so its columns are skipped until a known table name appears.
      if (firstColumn || tableName != openName) {
        firstColumn = false;
        if (open != nullptr) out->appendText("</ROW>\n</DATA>\n</TABLE>\n");
        open = nullptr;
        openName.clear();
        WSQL_Catalog* catalog = getAttributeCatalog();
        WSQL_Table* t = catalog != nullptr ? catalog->GetUnqualifiedTable(tableName.c_str()) : nullptr;
        if (t == nullptr) {
          QTR1_TRACE_IF(QTR1_DETAIL, "No table %s found in attr files.", tableName.c_str());
          continue;
        }
        open = t;
        std::string full = t->getTableName();
        size_t d = full.find('.');
        // The unqualified catalog name is what later items are compared with to decide whether the
        // table changed.
        openName = d == std::string::npos ? full : full.substr(d + 1);
        std::string head = "<TABLE name=\"" + full + "\">\n<OBJECT>" +
                           (t->getObjectName() != nullptr ? t->getObjectName() : "") + "</OBJECT>\n<DATA>\n<ROW>\n";
        out->appendText(head.c_str());
      }
      if (open == nullptr) continue;
      WSQL_Column* c = open->findColumn(columnName.c_str());
      if (c == nullptr) continue;
      const char* element = c->getAttributeName()[0] != '\0' ? c->getAttributeName() : c->getColumnName();
      out->appendText(("<" + std::string(element) + ">").c_str());
      out->appendEscapedValue(value.c_str());
      out->appendText(("</" + std::string(element) + ">").c_str());
    }
    if (open != nullptr && rc == 0) out->appendText("</ROW>\n");
  }
  if (open != nullptr && rc == 0) out->appendText("</DATA>\n</TABLE>\n");
  QTR1_RETURN(rc);
}

// Column positions for the seven names are found once, on the first row; a missing column gives
// empty values. Values longer than their maximum are cut to it.
int WSQL_Request::buildEventsXML() {
  QTR1_FUNCTION("buildEventsXML");
  WSQL_HttpRequest* out = httpRequest;
  YHB_Descriptor* row = select->getRowDescriptor();
  static const char* const names[7] = {"SITNAME", "ORIGINNODE", "NODE", "ATOMIZE", "LCLTMSTMP", "GBLTMSTMP", "DELTASTAT"};
  int at[7];
  for (int& a : at) a = -1;
  bool any = false;
  while (select->fetch() == 0) {
    if (!any) {
      out->appendText("<DATA>\n");
      for (int k = 0; k < 7; ++k)
        for (int i = 0; i < row->used; ++i)
          if (columnPart(row->entry[i]) == names[k]) at[k] = i;
      any = true;
    }
    std::string v[7];
    for (int k = 0; k < 7; ++k)
      if (at[k] >= 0) {
        YHB_Entry& e = row->entry[at[k]];
        v[k] = trimmed(e.data, e.length > e.maxLength ? e.maxLength : e.length);
      }
    // Rows whose DELTASTAT starts with 'N' are skipped.
    if (!v[6].empty() && v[6][0] == 'N') continue;
    // The templates, managed objects and node lists belong to the hub cache, so the mutex is held
    // for the whole walk. It is recursive, so cache calls on this thread may take it again.
    std::lock_guard<std::recursive_mutex> hold(hub->getCacheMutex());
    websvc::LinkedList* temps = hub->getCachedTempsForSit(v[0].c_str());
    if (temps == nullptr) continue;
    bool matched = false;
    websvc::LinkedListIter ti(temps);
    while (auto* t = static_cast<SitTemplate*>(ti.Next())) {
      if (t->managedObjects == nullptr) continue;
      websvc::LinkedListIter mi(t->managedObjects);
      while (auto* mo = static_cast<ManagedObj*>(mi.Next())) {
        websvc::LinkedListIter si(&mo->systems);
        while (auto* n = static_cast<Node*>(si.Next())) {
          // A Situation element opens at the first system whose name equals ORIGINNODE. Every such
          // system adds an MO element with its template's state; a situation without one writes
          // nothing.
          if (v[1] != n->name) continue;
          if (!matched) {
            out->appendText(("<Situation name='" + v[0] + "' atom='").c_str());
            out->appendEscapedValue(v[3].c_str());
            std::string rest = "' gbltime='" + v[5] + "' lcltime='" + v[4] + "' origin='" + v[1] + "' node='" + v[2] +
                               "' deltastat='" + v[6].substr(0, 1) + "'>";
            out->appendText(rest.c_str());
            matched = true;
          }
          out->appendText(("<MO name='" + std::string(mo->name) + "' state='" + t->state + "' />").c_str());
        }
      }
    }
    if (matched) out->appendText("</Situation>");
  }
  (void)select->close();
  if (any) out->appendText("</DATA>");
  QTR1_RETURN(0);
}

// The rows or events after a successful open (shared by Fetch and
// WriteResponse). `formInsert`: an insert without rows echoes the pairs.
int WSQL_Request::writeRows(const char* action, bool formInsert) {
  WSQL_HttpRequest* out = httpRequest;
  // The events action has its own row walk and element layout.
  if (action != nullptr && strcasecmp(action, "events") == 0) return buildEventsXML();
  std::vector<WSQL_Column*> columns;
  bool any = false;
  YHB_Descriptor* row = select->getRowDescriptor();
  while (select->fetch() == 0) {
    if (!any) {
      out->appendText("<DATA>\n");
      cacheAttributes(columns, row);
      any = true;
    }
    writeRow(row, columns);
  }
  (void)select->close();
  if (any) {
    out->appendText("</DATA>");
  } else if (action != nullptr && strcasecmp(action, "insert") == 0) {
    out->appendText("<DATA>\n<ROW>\n");
    out->appendText("<RC>0</RC>");
    if (formInsert) {
      WSQL_QueryPair* pairs = out->getQueryPairs();
      for (int i = 0; i < out->getQueryCount(); ++i) {
        const char* n = pairs[i].name;
        if (strcasecmp(n, "xsl") == 0 || strcasecmp(n, "table") == 0 || strcasecmp(n, "password") == 0) continue;
        const char* element = n;
        const char* value = pairs[i].value;
        // A filter pair is shown as the first parsed filter whose value occurs inside it: the pair
        // "NODE=abc" with filter column NODE and value abc gives <NODE>abc</NODE>.
        if (strcasecmp(n, "filter") == 0) {
          for (int f = 0; parms != nullptr && f < parms->filterCount; ++f)
            if (parms->filters[f].value != nullptr && value != nullptr && std::strstr(value, parms->filters[f].value)) {
              element = parms->filters[f].column;
              value = parms->filters[f].value;
              break;
            }
        }
        if (!isXmlName(element)) continue;
        out->appendText(("<" + std::string(element) + ">").c_str());
        out->appendEscaped(value != nullptr ? value : "");
        out->appendText(("</" + std::string(element) + ">").c_str());
      }
    }
    out->appendText("</ROW>\n</DATA>\n");
  }
  return 0;
}

// Always returns 0: a failed open or an absent select leaves the TABLE element without DATA.
int WSQL_Request::WriteResponse() {
  QTR1_FUNCTION("WriteResponse");
  WSQL_HttpRequest* out = httpRequest;
  WSQL_HeaderOption option{WSQL_HEADER_CACHE_CONTROL, "cache", 5};
  out->writeXMLHeader(1, &option);
  out->appendText("<REQUEST xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" >\n");
  out->appendText("<PARMS>\n");
  WSQL_QueryPair* pairs = out->getQueryPairs();
  for (int i = 0; i < out->getQueryCount(); ++i) {
    if (!isXmlName(pairs[i].name)) continue;  // not an element name: left out
    std::string n = pairs[i].name;
    out->appendText(("<" + n + ">").c_str());
    // The SQL text and a password are never echoed.
    bool hidden = strcasecmp(pairs[i].name, "sql") == 0 || strcasecmp(pairs[i].name, "password") == 0;
    if (!hidden && pairs[i].value != nullptr) out->appendEscaped(pairs[i].value);
    out->appendText(("</" + n + ">").c_str());
  }
  out->appendText("</PARMS>");
  const char* tableName = table != nullptr ? table->getTableName() : "";
  const char* object = table != nullptr && table->getObjectName() != nullptr ? table->getObjectName() : "";
  std::string head = std::string("<TABLE name=\"") + tableName + "\">\n<OBJECT>" + object + "</OBJECT>\n";
  out->appendText(head.c_str());
  int rc = 0;
  // A select in state 3 is not opened again; any other state is opened here, and rows are written
  // only when that succeeds.
  if (select != nullptr && select->getState() != 3) rc = select->open();
  if (select != nullptr && rc == 0) writeRows(out->lookup("action"), true);
  out->appendText("\n</TABLE>\n</REQUEST>\n");
  out->flush();
  QTR1_RETURN(0);
}
