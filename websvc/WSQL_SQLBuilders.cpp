// The SQL builders of the request engine: select, insert, update, delete in
// the hub's dialect. Values between quotes have each quote doubled; client
// identifiers are used only when the catalog knows them or they have the
// form of a plain (optionally qualified) name.
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "WSQL_Host.h"
#include "WSQL_HubCache.h"
#include "WSQL_Request.h"
#include "qtr1.h"
#include "yhb_host.h"

QTR1_UNIT("websvc", "07.141");

namespace {

// Appends formatted text to a request's SQL, refusing what does not fit.
class SqlWriter {
 public:
  // The constructor empties the buffer at once, so a builder that stops before its first put still
  // leaves an empty, terminated statement; the buffer must hold WSQL_SQL_SIZE bytes.
  explicit SqlWriter(char* buffer) : _buffer(buffer) { _buffer[0] = '\0'; }
  size_t length() const { return _length; }
  // The strict less-than keeps one byte for the terminator: with a length of 10 and an extra of 5,
  // room holds only when WSQL_SQL_SIZE is at least 16.
  bool room(size_t extra) const { return _length + extra < WSQL_SQL_SIZE; }
  // The builders use only %s, %c and %d: those are written here, as the
  // printf family would but without its cost; any other format goes to it.
  __attribute__((format(printf, 2, 3))) bool put(const char* format, ...) {
    // start marks where this call's text begins, so a call that fails can roll back to it and no
    // half-written piece stays in the statement.
    size_t start = _length;
    va_list args;
    va_start(args, format);
    bool ok = true, plain = true;
    // The loop copies each literal run up to a '%', then one converted argument, and stops at the
    // first add that does not fit or at a conversion it does not handle.
    for (const char* f = format; *f != '\0' && ok && plain;) {
      const char* percent = strchr(f, '%');
      size_t run = percent != nullptr ? static_cast<size_t>(percent - f) : strlen(f);
      ok = add(f, run);
      if (percent == nullptr || !ok) break;
      // f skips the percent sign and its letter; flags, widths or precisions such as "%.1s" reach
      // the default case instead.
      f = percent + 2;
      switch (percent[1]) {
        case 's': {
          const char* text = va_arg(args, const char*);
          // A null string is written as the text "(null)" instead of being read.
          if (text == nullptr) text = "(null)";
          ok = add(text, strlen(text));
          break;
        }
        case 'c': {
          // Through varargs a char argument arrives promoted to int, so it is read as int and
          // narrowed back.
          char c = static_cast<char>(va_arg(args, int));
          ok = add(&c, 1);
          break;
        }
        case 'd': {
          char digits[16];
          // For a 32-bit int, 16 bytes hold any value in decimal, the longest being "-2147483648"
          // at 11 characters; to_chars writes no terminator, so the length comes from end.ptr.
          std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), va_arg(args, int));
          ok = add(digits, static_cast<size_t>(end.ptr - digits));
          break;
        }
        case '%':
          ok = add("%", 1);
          break;
        default:
          // An unhandled conversion leaves the arguments partly consumed, so the whole format is
          // redone below from a fresh va_start.
          plain = false;
      }
    }
    va_end(args);
    if (!plain) {
      // Rewinding to start makes the printf path rewrite the text the fast loop had already
      // appended.
      _length = start;
      va_start(args, format);
      int n = vsnprintf(_buffer + _length, WSQL_SQL_SIZE - _length, format, args);
      va_end(args);
      // vsnprintf returns the length it wanted rather than what it wrote, so a result reaching
      // WSQL_SQL_SIZE - _length means truncated output and counts as failure.
      ok = n >= 0 && _length + static_cast<size_t>(n) < WSQL_SQL_SIZE;
      if (ok) _length += static_cast<size_t>(n);
    }
    // On any failure the length returns to start and the terminator written next cuts off whatever
    // partial text was copied.
    if (!ok) _length = start;
    _buffer[_length] = '\0';
    return ok;
  }

 private:
  // Appends `n` bytes and the terminator when they fit.
  bool add(const char* text, size_t n) {
    // The same bound as room: the n bytes and the terminator must both fit.
    if (_length + n >= WSQL_SQL_SIZE) return false;
    memcpy(_buffer + _length, text, n);
    _length += n;
    _buffer[_length] = '\0';
    return true;
  }

  char* _buffer;
  size_t _length = 0;
};

bool isWordStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// [A-Za-z_][A-Za-z0-9_]* with at most one "." between two such parts.
bool plainName(const char* name) {
  // A null name or one starting with a digit or dot fails, so "9col" and ".x" are refused.
  if (name == nullptr || !isWordStart(name[0])) return false;
  int dots = 0;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    if (*p == '.') {
      // A dot must be the only one and be followed by a word start: "a.b" passes, while "a.b.c",
      // "a." and "a..b" fail; the ++p skips the start character just checked.
      if (++dots > 1 || !isWordStart(p[1])) return false;
      ++p;
    } else if (!isWordChar(*p)) {
      return false;
    }
  }
  return true;
}

// Codes above 383 are folded onto their even value by clearing the low bit, so 453 is treated as
// 452; codes up to 383 stay as they are.
int baseType(int type) { return type > 383 ? (type & ~1) : type; }

// Prefix and quote of insert and update values by column type.
void valueQuoting(int type, const char* value, char* prefix, char* quote) {
  // The listed codes get neither prefix nor quote, 1018 and 1022 get an N prefix and double
  // quotes, and every other code, 0 for an unknown column included, gets plain double quotes.
  switch (baseType(type)) {
    case 2: case 480: case 484: case 496: case 500: case 1000: case 1006: case 1008:
      *prefix = ' ';
      *quote = ' ';
      break;
    case 1018: case 1022:
      *prefix = 'N';
      *quote = '"';
      break;
    default:
      *prefix = ' ';
      *quote = '"';
  }
  // Whatever the column type, the value "0" is written without quotes.
  if (std::strcmp(value, "0") == 0) *quote = ' ';
}

// Mapping null to an empty string lets strlen, strcmp and the format calls below run on absent
// values.
const char* text(const char* t) { return t != nullptr ? t : ""; }

// A value written without quotes must be a number (decimal or hex) so that
// it cannot carry statement text; anything else is quoted.
bool bareSafe(const char* v) {
  // One leading sign is allowed, but a lone sign or an empty string is not accepted.
  if (*v == '-' || *v == '+') ++v;
  if (*v == '\0') return false;
  // Only hex digits, dots and x or X pass: "-12.5" and "0x1F" are written bare, while "1 OR 1"
  // fails on its space.
  for (; *v != '\0'; ++v)
    if (!isxdigit(static_cast<unsigned char>(*v)) && *v != '.' && *v != 'x' && *v != 'X') return false;
  return true;
}

}  // namespace

// Each double quote is doubled so the value can sit between double quotes: a"b becomes a""b, and
// null gives an empty string.
std::string WSQL_QuoteValue(const char* value) {
  std::string out;
  for (const char* p = text(value); *p != '\0'; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  return out;
}

// The client word is matched without regard to case, so "ge" gives ">="; a null or unknown word
// gives an empty string, which the builders write as it is.
const char* WSQL_Request::mapOperator(const char* word) {
  static const char* const map[][2] = {{"EQ", "="}, {"NE", "<>"},  {"GE", ">="}, {"LE", "<="},     {"LT", "<"},
                                       {"GT", ">"}, {"AND", "AND"}, {"OR", "OR"}, {"LIKE", "LIKE"}};
  if (word == nullptr) return "";
  for (auto& m : map)
    if (strcasecmp(word, m[0]) == 0) return m[1];
  return "";
}

// 0 when `name` may be put into a statement, else the client error and 5.
int WSQL_Request::validName(const char* name, bool isTable) {
  // A table name must equal the table's own name exactly; a column name passes when the table's
  // findColumn knows it.
  bool known = false;
  if (name != nullptr) {
    if (isTable)
      known = table != nullptr && std::strcmp(table->getTableName(), name) == 0;
    else
      known = table != nullptr && table->findColumn(name) != nullptr;
  }
  // A name the catalog does not know still passes in plainName's form, so "SCHEMA.T1" is accepted
  // while "T1;DROP" is refused.
  if (known || plainName(name)) return 0;
  QTR1_FUNCTION("validName");
  QTR1_TRACE_IF(QTR1_ERROR, "Refused %s name %s", isTable ? "object" : "column", text(name));
  // The client error is recorded only when an HTTP request is attached; the return is 5 either
  // way.
  if (httpRequest)
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, isTable ? "Invalid object name" : "Invalid column name",
                                 text(name), 5);
  QTR1_RETURN(5);
}

namespace {

bool differsFromHub(const char* thrunode, WSQL_Hub* hub) {
  // A null or empty thrunode, or one equal to the hub's node name, means the hub itself.
  return thrunode != nullptr && thrunode[0] != '\0' && std::strcmp(thrunode, text(hub->getHubNode())) != 0;
}

// The name of the local hub in a select's node list.
std::string localHubName(WSQL_Hub* hub) {
  const unsigned char* host = WSQL_GetHostContext();
  if (host != nullptr) {
    uint32_t word;
    // memcpy reads the flags word from the host context without assuming its alignment.
    std::memcpy(&word, host + YHB_HOST_FLAGS, sizeof(word));
    if ((word & 0x80000000u) == 0) return text(hub->getHubNode());
  }
  // With no host context, or with the top bit of that word set, the local hub is listed as "*HUB".
  return "*HUB";
}

}  // namespace

int WSQL_Request::buildSQL() {
  QTR1_FUNCTION("buildSQL");
  WSQL_RequestParms* p = parms;
  // Pre-built SQL skips every builder and name check; it is copied whole, or refused with 7 when
  // longer than WSQL_SQL_SIZE - 1 characters.
  if (p->sql != nullptr) {
    size_t n = std::strlen(p->sql);
    if (n > WSQL_SQL_SIZE - 1) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Pre-built SQL length (%d chars) exceeds maximum of %d", static_cast<int>(n),
                    WSQL_SQL_SIZE);
      QTR1_RETURN(7);
    }
    std::memcpy(sql, p->sql, n + 1);
    table->setDynamic(1);
    QTR1_TRACE_IF(QTR1_DETAIL, "Using pre-built SQL: %s", sql);
    QTR1_RETURN(0);
  }
  // From here the returns follow one rule: 5 for a refused name or an offline managing system, 7
  // when the statement does not fit the buffer.
  SqlWriter w(sql);
  w.put("SELECT ");
  int written = 0;
  if (p->columnCount > 0) {
    for (uint32_t i = 0; i < p->columnCount; ++i) {
      const char* column = p->columns[i];
      // With attribute names, a column the table does not map is dropped with a trace; with column
      // names, an invalid one ends the build with 5.
      if (p->columnsAreAttributes) {
        WSQL_Column* c = table->findColumnByAttribute(text(column));
        if (c == nullptr) {
          QTR1_TRACE_IF(QTR1_DETAIL, "attribute '%s' not found excluded from select for table '%s'", text(column),
                        table->getTableName());
          continue;
        }
        column = c->getColumnName();
      } else if (validName(column, false) != 0) {
        QTR1_RETURN(5);
      }
      if (!w.put("%s%s", written > 0 ? "," : "", column)) QTR1_RETURN(7);
      ++written;
    }
  } else {
    websvc::LinkedListIter it(table->getColumns());
    while (auto* c = static_cast<WSQL_Column*>(it.Next())) {
      if (!w.put("%s%s", written > 0 ? "," : "", c->getColumnName())) QTR1_RETURN(7);
      ++written;
    }
  }
  // An empty column list records a client error, but the build goes on and still returns 0 unless
  // a later step fails.
  if (written == 0 && httpRequest)
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "No valid attributes found for object", text(table->getObjectName()),
                                 5);
  const char* from = table->getTableName();
  // A matched view puts the client-given name into FROM instead of the table name, once it passes
  // validName.
  if (p->viewMatched) {
    if (validName(p->name, true) != 0) QTR1_RETURN(5);
    from = p->name;
  }
  const char* history = p->history ? "HISTORY()" : "";
  bool where = p->parmaCount + p->filterCount >= 1;
  // Tables whose name starts with "Q9SRV." get no AT clause from either node path below.
  bool hubTable = std::strncmp(table->getTableName(), "Q9SRV.", 6) == 0;
  if (!hubTable && (p->options & OPT_ALL_NODES)) {
    if (!w.put(" FROM %s", from)) QTR1_RETURN(7);
    // The cache mutex is held through lookup, refresh and the walk over the members; it is
    // recursive, so hub calls made inside may lock it again.
    std::lock_guard<std::recursive_mutex> hold(hub->getCacheMutex());
    Node* all = hub->lookupCachedNode("*ALL_ZHX");
    if (all != nullptr && all->members != nullptr && all->members->NumEntries() > 0) {
      hub->refreshCachedNodeStatus("*ALL_ZHX");
      std::string appl(table->getTableName());
      // appl is the table name up to its first dot: "ABC.T1" gives "ABC", a name without a dot
      // stays whole, and a leading dot gives an empty appl, which skips every member.
      appl = appl.substr(0, appl.find('.'));
      std::string local = localHubName(hub);
      int listed = 0;
      websvc::LinkedListIter it(all->members);
      while (auto* m = static_cast<Node*>(it.Next())) {
        bool own = std::strcmp(m->name, text(hub->getHubNode())) == 0;
        // The hub's own node is listed whatever its online flag; any other member needs online 'Y'
        // and the application.
        if (!own && m->online != 'Y') {
          QTR1_TRACE_IF(QTR1_DETAIL, "target=*all zhx node %s offline=%.1s-excluded from AT for table %s", m->name,
                        &m->online, table->getTableName());
          continue;
        }
        if (appl.empty()) {
          QTR1_TRACE_IF(QTR1_DETAIL, "target=*all zhx node %s Appl not specified-excluded from AT for table %s",
                        m->name, table->getTableName());
          continue;
        }
        if (m->lookupAppl(appl.c_str()) == nullptr) {
          QTR1_TRACE_IF(QTR1_DETAIL, "target=*all zhx node %s Appl %s not available-excluded from AT for table %s",
                        m->name, appl.c_str(), table->getTableName());
          continue;
        }
        std::string shown = own ? local : WSQL_QuoteValue(m->name);
        if (!w.put("%s\"%s\"", listed == 0 ? " AT (" : ",", shown.c_str())) QTR1_RETURN(7);
        QTR1_TRACE_IF(QTR1_DETAIL, "target=*all zhx node %s added to AT %s%s%s for table %s", m->name, "\"",
                      shown.c_str(), "\"", table->getTableName());
        ++listed;
      }
      // When no member qualified, no AT clause is written and the select goes out without one.
      if (listed > 0 && !w.put(") ")) QTR1_RETURN(7);
    }
    if (!w.put(" %s %s", history, where ? "WHERE " : "")) QTR1_RETURN(7);
  } else {
    // Target resolution runs only when the client gave no thrunode; a target whose thruNode names
    // another node is replaced by that node, one hop only.
    if (!hubTable && p->target != nullptr && p->target[0] != '\0' && (p->thrunode == nullptr || !p->thrunode[0])) {
      std::lock_guard<std::recursive_mutex> hold(hub->getCacheMutex());
      Node* node = hub->lookupCachedNode(p->target);
      if (node != nullptr) {
        QTR1_TRACE_IF(QTR1_DETAIL, "thruNode->name     = %s", node->name);
        QTR1_TRACE_IF(QTR1_DETAIL, "thruNode->thrunode = %s", node->thruNode);
        if (node->thruNode[0] != '\0' && std::strcmp(node->thruNode, node->name) != 0) {
          hub->refreshCachedNodeStatus("*ALL_ZHX");
          std::string via(node->thruNode);
          node = hub->lookupCachedNode(via.c_str());
        }
      }
      if (node != nullptr && node->thruNode[0] != '\0') {
        // thruText owns the copied name so that p->thrunode stays valid after the cache lock is
        // released.
        thruText = node->thruNode;
        p->thrunode = thruText.c_str();
        QTR1_TRACE_IF(QTR1_DETAIL, "thrunode set to %s", p->thrunode);
      }
      // Only the flag 'N' stops the build with 5; any other value lets it proceed.
      if (node != nullptr && node->online == 'N') {
        if (httpRequest)
          httpRequest->setRequestError(WSQL_SERVER_ERROR, "Managing system not online", text(p->thrunode), 5);
        QTR1_RETURN(5);
      }
    }
    // With thrunode "R1" at hub "HUB" this writes ` FROM T AT ("R1")  WHERE `; at the hub with
    // history it writes " FROM T HISTORY() WHERE ".
    if (differsFromHub(p->thrunode, hub)) {
      std::string at = WSQL_QuoteValue(p->thrunode);
      if (!w.put(" FROM %s AT (\"%s\") %s %s", from, at.c_str(), history, where ? "WHERE " : "")) QTR1_RETURN(7);
    } else if (!w.put(" FROM %s%s%s ", from, p->history ? " HISTORY()" : "", where ? " WHERE" : "")) {
      QTR1_RETURN(7);
    }
  }
  // Each parma becomes a SYSTEM.PARMA call with quoted name and value and the value's unquoted
  // length: a"b is written as "a""b" with 3.
  for (int i = 0; i < p->parmaCount; ++i) {
    std::string name = WSQL_QuoteValue(p->parma[i].name);
    std::string value = WSQL_QuoteValue(p->parma[i].value);
    // room adds a margin for the fixed text around the values; put still refuses whatever does not
    // fit.
    if (!w.room(name.size() + value.size() + 20)) QTR1_RETURN(7);
    if (!w.put("%s SYSTEM.PARMA(\"%s\", \"%s\", %d)", i > 0 ? " AND" : "", name.c_str(), value.c_str(),
               static_cast<int>(std::strlen(text(p->parma[i].value)))))
      QTR1_RETURN(7);
  }
  for (int i = 0; i < p->filterCount; ++i) {
    WSQL_Filter& f = p->filters[i];
    std::string value = WSQL_QuoteValue(f.value);
    if (!w.room(value.size() + 15)) QTR1_RETURN(7);
    WSQL_Column* column = nullptr;
    // A resolved attribute filter is rewritten in place to its column name, so later reads of the
    // same filter see the column.
    if (f.isAttribute) {
      column = table->findColumnByAttribute(text(f.column));
      if (column != nullptr) {
        f.column = column->getColumnName();
        f.isAttribute = 0;
      }
    } else {
      column = table->findColumn(text(f.column));
    }
    if (column == nullptr) {
      if (validName(f.column, false) != 0) QTR1_RETURN(5);
      // Only when every table column is selected is an unknown, validly named filter column added
      // to the table as type 452.
      if (p->columnCount == 0) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Warning: Filter column %s not found in atr files.", f.column);
        bool added = false;
        column = table->findOrAddColumn(f.column, 452, &added);  // another request may have added it
        if (added)
          QTR1_TRACE_IF(QTR1_DETAIL, "Dynamically added column %s to table %s : type %d", f.column,
                        table->getTableName(), 452);
      }
    }
    // A filter column unknown to a table whose columns are named: character.
    int type = column != nullptr ? baseType(column->getType()) : 452;
    // The first filter after any parma calls is joined to them with " AND ".
    if (i == 0 && p->parmaCount > 0 && !w.put(" AND ")) QTR1_RETURN(7);
    const char* op = mapOperator(f.op);
    // With input markers each filter becomes "column op ?" and its value stays out of the
    // statement text.
    if (flags & OPT_INPUT_MARKERS) {
      if (!w.put("%s %s %s ?", i > 0 ? " AND" : "", f.column, op)) QTR1_RETURN(7);
      continue;
    }
    const char* prefix = "";
    const char* suffix = "";
    // Type 1022 values get N"…", 496 stays bare, and 452, or any type when columns were named and
    // an action was given, gets double quotes.
    if (type == 1022) {
      prefix = " N\"";
      suffix = "\"";
    } else if (type == 496) {
    } else if (type == 452 || (p->columnCount > 0 && (p->methods & METHOD_ACTION_GIVEN))) {
      prefix = "\"";
      suffix = "\"";
    }
    // A value still meant to be bare but not a plain number is quoted, so "1 OR 1" on a bare type
    // ends up between double quotes.
    if (prefix[0] == '\0' && !bareSafe(value.c_str())) {
      prefix = "\"";
      suffix = "\"";
    }
    if (!w.put("%s %s %s %s%s%s", i > 0 ? " AND" : "", f.column, op, prefix, value.c_str(), suffix)) QTR1_RETURN(7);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Using SQL: %s", sql);
  QTR1_RETURN(0);
}

namespace {

// Writes one value "%c%c%s%c%c" (prefix, quote, value, quote, separator).
bool putValue(SqlWriter& w, int type, const char* value, char separator) {
  // For an unknown column (type 0) the value O"K is written as ` "O""K",` with a comma separator.
  char prefix, quote;
  valueQuoting(type, text(value), &prefix, &quote);
  if (quote == ' ' && std::strcmp(text(value), "0") != 0 && !bareSafe(text(value))) quote = '"';
  std::string v = WSQL_QuoteValue(value);
  return w.put("%c%c%s%c%c", prefix, quote, v.c_str(), quote, separator);
}

}  // namespace

int WSQL_Request::buildInsertSQL() {
  QTR1_FUNCTION("buildInsertSQL");
  WSQL_RequestParms* p = parms;
  // Pairs come from the values when there are any, else from the filters' columns and values;
  // having neither gives 5.
  int count = p->valueCount > 0 ? p->valueCount : p->filterCount;
  if (count == 0) QTR1_RETURN(5);
  auto column = [&](int i) { return p->valueCount > 0 ? p->columns[i] : p->filters[i].column; };
  auto value = [&](int i) { return p->valueCount > 0 ? p->values[i] : p->filters[i].value; };
  // Every name is checked before any text is written, so a refused name leaves the statement
  // empty.
  if (validName(p->name, true) != 0) QTR1_RETURN(5);
  for (int i = 0; i < count; ++i)
    if (validName(column(i), false) != 0) QTR1_RETURN(5);
  SqlWriter w(sql);
  // Insert always carries an AT clause, naming "*HUB" when thrunode is the hub itself.
  std::string at = differsFromHub(p->thrunode, hub) ? WSQL_QuoteValue(p->thrunode) : std::string("*HUB");
  if (!w.put("INSERT INTO %s AT (\"%s\") (", text(p->name), at.c_str())) QTR1_RETURN(7);
  for (int i = 0; i < count; ++i) {
    if (!w.room(std::strlen(text(column(i))))) QTR1_RETURN(7);
    QTR1_TRACE_IF(QTR1_DETAIL, "Column %d: %p %s", i, static_cast<const void*>(column(i)), text(column(i)));
    if (!w.put("%c%s", i == 0 ? ' ' : ',', text(column(i)))) QTR1_RETURN(7);
  }
  if (!w.put(") VALUES(")) QTR1_RETURN(7);
  for (int i = 0; i < count; ++i) {
    // The last value takes a space instead of a comma: one column A with value x gives `INSERT
    // INTO T AT ("*HUB") ( A) VALUES( "x" )`.
    char separator = i + 1 < count ? ',' : ' ';
    if (flags & OPT_INPUT_MARKERS) {
      if (!w.put(" ?%c", separator)) QTR1_RETURN(7);
      continue;
    }
    WSQL_Column* c = table->findColumn(text(column(i)));
    // Unknown columns are traced except for "Q9SRV." tables; type 0 then gives plain double
    // quotes.
    if (c == nullptr && std::strncmp(table->getTableName(), "Q9SRV.", 6) != 0)
      QTR1_TRACE_IF(QTR1_DETAIL, "Table %s Column %d: %p %s not found.  using default datatype.",
                    table->getTableName(), i, static_cast<const void*>(column(i)), text(column(i)));
    if (!w.room(WSQL_QuoteValue(value(i)).size())) QTR1_RETURN(7);
    if (!putValue(w, c != nullptr ? c->getType() : 0, value(i), separator)) QTR1_RETURN(7);
  }
  if (!w.put(")")) QTR1_RETURN(7);
  QTR1_TRACE_IF(QTR1_DETAIL, "Using SQL: %s", sql);
  QTR1_RETURN(0);
}

int WSQL_Request::buildUpdateSQL() {
  QTR1_FUNCTION("buildUpdateSQL");
  WSQL_RequestParms* p = parms;
  // Update needs at least one value and returns 5 without one; with no filters no WHERE is
  // written.
  if (p->valueCount == 0) QTR1_RETURN(5);
  if (validName(p->name, true) != 0) QTR1_RETURN(5);
  for (int i = 0; i < p->valueCount; ++i)
    if (validName(p->columns[i], false) != 0) QTR1_RETURN(5);
  for (int i = 0; i < p->filterCount; ++i)
    if (validName(p->filters[i].column, false) != 0) QTR1_RETURN(5);
  SqlWriter w(sql);
  if (!w.put("UPDATE %s ", text(p->name))) QTR1_RETURN(7);
  // Unlike insert and delete, update writes an AT clause only when thrunode differs from the hub.
  if (differsFromHub(p->thrunode, hub) && !w.put("AT (\"%s\") ", WSQL_QuoteValue(p->thrunode).c_str()))
    QTR1_RETURN(7);
  if (!w.put("SET ")) QTR1_RETURN(7);
  for (int i = 0; i < p->valueCount; ++i) {
    std::string v = WSQL_QuoteValue(p->values[i]);
    if (!w.room(std::strlen(text(p->columns[i])) + v.size() + 3)) QTR1_RETURN(7);
    WSQL_Column* c = table->findColumn(text(p->columns[i]));
    int type = c != nullptr ? c->getType() : 0;
    if (c == nullptr)
      QTR1_TRACE_IF(QTR1_DETAIL, "Table %s Column %s not found.  using default datatype.", table->getTableName(),
                    text(p->columns[i]));
    QTR1_TRACE_IF(QTR1_DETAIL, "Column: %s type: %d", text(p->columns[i]), type);
    if (!w.put("%s = ", text(p->columns[i]))) QTR1_RETURN(7);
    if (!putValue(w, type, p->values[i], i + 1 < p->valueCount ? ',' : ' ')) QTR1_RETURN(7);
  }
  if (p->filterCount > 0) {
    if (!w.put("WHERE ")) QTR1_RETURN(7);
    for (int i = 0; i < p->filterCount; ++i) {
      const WSQL_Filter& f = p->filters[i];
      std::string v = WSQL_QuoteValue(f.value);
      if (!w.room(std::strlen(text(f.column)) + v.size() + 9)) QTR1_RETURN(7);
      WSQL_Column* c = table->findColumn(text(f.column));
      char prefix, quote;
      valueQuoting(c != nullptr ? c->getType() : 0, text(f.value), &prefix, &quote);
      // Filter values follow putValue's quoting rules, and every filter but the last is followed
      // by "AND ".
      if (quote == ' ' && std::strcmp(text(f.value), "0") != 0 && !bareSafe(text(f.value))) quote = '"';
      if (!w.put("%s %s %c%c%s%c %s", text(f.column), mapOperator(f.op), prefix, quote, v.c_str(), quote,
                 i + 1 < p->filterCount ? "AND " : ""))
        QTR1_RETURN(7);
    }
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Using SQL: %s", sql);
  QTR1_RETURN(0);
}

int WSQL_Request::buildDeleteSQL() {
  QTR1_FUNCTION("buildDeleteSQL");
  WSQL_RequestParms* p = parms;
  // With no filters the delete is written without a WHERE clause.
  if (validName(p->name, true) != 0) QTR1_RETURN(5);
  for (int i = 0; i < p->filterCount; ++i)
    if (validName(p->filters[i].column, false) != 0) QTR1_RETURN(5);
  SqlWriter w(sql);
  std::string at = differsFromHub(p->thrunode, hub) ? WSQL_QuoteValue(p->thrunode) : std::string("*HUB");
  if (!w.put("DELETE FROM %s AT (\"%s\") %s", text(p->name), at.c_str(), p->filterCount > 0 ? "WHERE " : ""))
    QTR1_RETURN(7);
  for (int i = 0; i < p->filterCount; ++i) {
    const WSQL_Filter& f = p->filters[i];
    std::string v = WSQL_QuoteValue(f.value);
    if (!w.room(v.size() + 15)) QTR1_RETURN(7);
    // Delete filter values are always between double quotes whatever the column type, joined by "
    // AND ".
    if (!w.put("%s %s %s \"%s\"", i > 0 ? " AND " : "", text(f.column), mapOperator(f.op), v.c_str())) QTR1_RETURN(7);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Using SQL: %s", sql);
  QTR1_RETURN(0);
}
