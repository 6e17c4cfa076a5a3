/*
 * Reads attribute files line by line into a catalog of tables and columns. parseDir lists a
 * directory and hands each matching file to parseFile, which feeds every line to processLine.
 * processLine dispatches on a four-letter keyword to one do* handler, which fills the current
 * record. Each "entr" line, and the end of a file, calls doPending, which turns the record into a
 * column of a catalog table (creating the table on first use) and then resets the per-attribute
 * fields. Application, object name, table and length carry over between records until the next
 * file starts.
 */
#include "WSQL_AttrParser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "OGX_Utilities.h"
#include "qkv1.h"
#include "qtr1.h"
#include "textUtils.h"
#include "ysqdir.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;

namespace {

// Deleter given to the enumeration list, so the list frees its WSQL_Enum entries.
void deleteEnum(void* p) { delete static_cast<WSQL_Enum*>(p); }

void upperCase(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

// Leading blanks, trailing blanks and line ends off, in place.
char* trim(char* text) {
  while (*text == ' ') ++text;
  // Only spaces are stripped at the front; spaces, CR and LF are stripped at the end. Example: "
  // ab \r\n" yields a pointer to "ab", while tabs stay on either side.
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  text[n] = '\0';
  return text;
}

bool isApplication(const char* application, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (OGX_CaseCompare(application, name) == 0) return true;
  return false;
}

}  // namespace

// clearRecord gives the record arrays and counters their starting values, since they have no
// initializers.
WSQL_AttrParser::WSQL_AttrParser(WSQL_Catalog* catalog) : _catalog(catalog) { clearRecord(); }

// The catalog is not deleted here, including one made by catalog(); whoever holds it keeps it.
WSQL_AttrParser::~WSQL_AttrParser() {
  closeFile();
  delete _enumeration;
  delete _waiting;
}

WSQL_Catalog* WSQL_AttrParser::catalog() {
  // Made on first use. It stays null when memory runs out, which parseDir and parseFile report as
  // 7.
  if (_catalog == nullptr) _catalog = new (std::nothrow) WSQL_Catalog;
  return _catalog;
}

// Start of a file: clears the carried-over fields as well as the per-attribute ones.
void WSQL_AttrParser::clearRecord() {
  _application[0] = '\0';
  _objectName[0] = '\0';
  _table[0] = '\0';
  resetRecord();
  _length = 0;
}

// End of a record: clears the per-attribute fields and frees any enumeration list or half pair not
// handed to a column. Application, object name, table and length stay.
void WSQL_AttrParser::resetRecord() {
  _attributeName[0] = '\0';
  _column[0] = '\0';
  _type = 0;
  _exclusions = 0;
  _scale = 0;
  delete _enumeration;
  _enumeration = nullptr;
  delete _waiting;
  _waiting = nullptr;
}

const char* WSQL_AttrParser::getAttrLibVariable() {
  // Returns the name of the setting, not its value; parseDir hands this name to ysqqpopd when no
  // directory is given.
  return QKV1_GetEnv("QY_ATTRLIB") != nullptr ? "QY_ATTRLIB" : "ATTRLIB";
}

const char* WSQL_AttrParser::getAttrLibDirectory() {
  const char* dir = QKV1_GetEnv("QY_ATTRLIB");
  if (dir == nullptr) dir = QKV1_GetEnv("ATTRLIB");
  return dir != nullptr ? dir : ".";
}

void WSQL_AttrParser::getFullName(char* path, int size, const char* directory,
                                  const char* fileName) {
  QTR1_FUNCTION("WSQL_AttrParser::getFullName");
  // A null or empty directory falls back to the attribute-library directory; snprintf truncates
  // the path to `size`.
  if (directory == nullptr || directory[0] == '\0') directory = getAttrLibDirectory();
  snprintf(path, size, "%s/%s", directory, fileName);
  QTR1_TRACE_IF(QTR1_DETAIL, "Using %s as path to odi file", path);
}

FILE* WSQL_AttrParser::openFile(const char* path) {
  _file = fopen(path, "r");
  return _file;
}

bool WSQL_AttrParser::readLine(char* line, int size) {
  // fgets stops at size - 1 characters, so a longer line arrives as several pieces, each handled
  // as a line of its own.
  if (_file == nullptr || fgets(line, size, _file) == nullptr) return false;
  size_t n = strlen(line);
  // Files written on Windows end their lines with CR LF.
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  return true;
}

void WSQL_AttrParser::closeFile() {
  if (_file != nullptr) fclose(_file);
  _file = nullptr;
}

int WSQL_AttrParser::parseDir(const char* directory) {
  QTR1_FUNCTION("WSQL_AttrParser::parseDir");
  if (catalog() == nullptr) QTR1_RETURN(7);
  const char* name = directory;
  if (name == nullptr) {
    name = getAttrLibVariable();
    QTR1_TRACE_IF(QTR1_FLOW, "Read attr files in %s %s", name, getAttrLibDirectory());
  }
  YSQ_Dir listing = nullptr;
  int rc = ysqqpopd(name, YSQ_DIR_BY_NAME, &listing);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open directory %s, st=%d", name, rc);
    // A failure to open the listing is returned as the listing's own status.
    QTR1_RETURN(rc);
  }
  rc = 0;
  char entry[YSQ_DIR_NAME_SIZE];
  while (ysqqprdd(listing, entry) == 0) {
    char* file = OGX_CopyUnpad(nullptr, entry, 0);
    // Case matters: "atr" or "ATR" anywhere in the name qualifies, but a name holding only "Atr"
    // does not.
    if (strstr(file, "atr") == nullptr && strstr(file, "ATR") == nullptr) continue;
    char folder[1024];
    const char* where = nullptr;
    // The listing's folder is used only when it is non-blank after unpadding; otherwise parseFile
    // falls back to the attribute-library directory.
    if (ysqqpqdr(listing, folder, sizeof folder) == 0 && OGX_CopyUnpad(nullptr, folder, 0)[0] != '\0')
      where = folder;
    // Each file overwrites rc, so a later success hides an earlier failure.
    rc = parseFile(where, file);
  }
  ysqqpcld(listing);
  QTR1_RETURN(rc);
}

int WSQL_AttrParser::parseFile(const char* directory, const char* fileName) {
  QTR1_FUNCTION("WSQL_AttrParser::parseFile");
  QTR1_TRACE_IF(QTR1_DETAIL, "Reading %s", fileName);
  if (catalog() == nullptr) QTR1_RETURN(7);
  char path[1300];
  getFullName(path, sizeof path, directory, fileName);
  if (openFile(path) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open %s, errno=%d", path, errno);
    QTR1_RETURN(8);
  }
  // Keeps carried-over fields of the previous file from leaking into this one.
  clearRecord();
  int rc = 0;
  // Reading stops at the first handler that returns non-zero. After the loop, one more doPending
  // call stores the file's last record, which no later "entr" closes, and its status is dropped.
  char line[1024];
  while (rc == 0 && readLine(line, sizeof line)) rc = processLine(line);
  (void)doPending();
  closeFile();
  QTR1_RETURN(rc);
}

int WSQL_AttrParser::processLine(char* line) {
  struct Keyword {
    const char* word;
    int (WSQL_AttrParser::*handler)(char*);
  };
  // Handlers by keyword; a line whose keyword is not listed goes to doUnknown.
  static const Keyword kKeywords[] = {
      {"entr", &WSQL_AttrParser::doEntry},       {"name", &WSQL_AttrParser::doAttribute},
      {"colu", &WSQL_AttrParser::doColumn},      {"tabl", &WSQL_AttrParser::doTable},
      {"type", &WSQL_AttrParser::doType},        {"appl", &WSQL_AttrParser::doApplication},
      {"slng", &WSQL_AttrParser::doLength},      {"opgr", &WSQL_AttrParser::doOpGroup},
      {"vale", &WSQL_AttrParser::doVale},        {"vali", &WSQL_AttrParser::doVali},
      {"scal", &WSQL_AttrParser::doScale},
  };
  // Lines of three characters or fewer, or without a space, carry no keyword and value and are
  // skipped.
  if (strlen(line) <= 3) return 0;
  char* space = strchr(line, ' ');
  if (space == nullptr) return 0;
  char keyword[5];
  memcpy(keyword, line, 4);
  keyword[4] = '\0';
  // Only the first letter must be written in lower case.
  for (int i = 1; i < 4; ++i) keyword[i] = static_cast<char>(tolower(static_cast<unsigned char>(keyword[i])));
  // Example: "nAME  Obj.Attr \r" gives keyword "name" and value "Obj.Attr", while "Name x" keeps
  // keyword "Name" and is ignored.
  char* value = trim(space + 1);
  for (const Keyword& k : kKeywords)
    if (strcmp(keyword, k.word) == 0) return (this->*k.handler)(value);
  return doUnknown(value);
}

int WSQL_AttrParser::doUnknown(char*) { return 0; }

// Ends the record before it. ATTR adds no exclusion and HIDDEN adds 1, which doPending accepts
// only for Q9SRV and YWX. Any other value adds 2, which doPending never accepts.
int WSQL_AttrParser::doEntry(char* value) {
  (void)doPending();
  if (OGX_CaseCompare(value, "ATTR") == 0) return 0;
  _exclusions += OGX_CaseCompare(value, "HIDDEN") == 0 ? 1 : 2;
  return 0;
}

int WSQL_AttrParser::doAttribute(char* value) {
  QTR1_FUNCTION("WSQL_AttrParser::doAttribute");
  char* rest = value;
  // With a dot, the part before it becomes the object name; without one, the object name carried
  // from an earlier record stays. A second dot, as in "O.A.B", adds an exclusion, but "A.B" is
  // still copied and sanitized.
  if (char* dot = strchr(value, '.')) {
    *dot = '\0';
    WSQL_CopyField(_objectName, sizeof _objectName, value);
    rest = dot + 1;
    if (strchr(rest, '.') != nullptr) {
      ++_exclusions;
      QTR1_TRACE_IF(QTR1_FLOW, "Invalid attribute - %s", rest);
    }
  }
  WSQL_CopyField(_attributeName, sizeof _attributeName, rest);
  WSQL_SanitizeName(_attributeName);
  return 0;
}

int WSQL_AttrParser::doColumn(char* value) {
  WSQL_CopyField(_column, sizeof _column, value);
  upperCase(_column);
  return 0;
}

int WSQL_AttrParser::doTable(char* value) {
  if (char* space = strchr(value, ' ')) *space = '\0';
  WSQL_CopyField(_table, sizeof _table, value);
  upperCase(_table);
  return 0;
}

int WSQL_AttrParser::doType(char* value) {
  QTR1_FUNCTION("WSQL_AttrParser::doType");
  // atoi yields 0 for non-numeric text, which, like an explicit 0, leaves the type as it was.
  // Unknown codes are traced and also leave it unchanged.
  switch (atoi(value)) {
    case 0: break;
    case 1:
    case 4: _type = WSQL_TYPE_INTEGER; break;
    case 2: case 3: case 5: case 6: case 7: case 8: case 9: _type = WSQL_TYPE_CHAR; break;
    case 10: _type = WSQL_TYPE_TEN; break;
    default:
      QTR1_TRACE_IF(QTR1_ERROR, "Unknown column type %s.%s type=%s", _application, _table, value);
  }
  return 0;
}

int WSQL_AttrParser::doLength(char* value) {
  _length = atoi(value);
  return 0;
}

int WSQL_AttrParser::doApplication(char* value) {
  WSQL_CopyField(_application, sizeof _application, value);
  upperCase(_application);
  return 0;
}

int WSQL_AttrParser::doOpGroup(char* value) {
  // Operation group 0 excludes the attribute except for Q9SRV, YFB and YWX. YFB is not among
  // doPending's privileged applications, so a HIDDEN entry of YFB is still dropped.
  if (atoi(value) == 0 && !isApplication(_application, {"Q9SRV", "YFB", "YWX"})) ++_exclusions;
  return 0;
}

int WSQL_AttrParser::addHalf(char* value, bool isVale) {
  // vale and vali lines pair up: the first half waits in _waiting, and the second is added to it.
  // Once the entry reports complete, it joins the enumeration list, which is made on first need.
  // An entry that is incomplete or cannot be listed is deleted. If the first allocation fails, the
  // next half starts a new pair; no error is ever returned.
  if (_waiting == nullptr) {
    _waiting = new (std::nothrow) WSQL_Enum(isVale ? value : nullptr, isVale ? nullptr : value);
    return 0;
  }
  WSQL_Enum* entry = _waiting;
  _waiting = nullptr;
  int rc = isVale ? entry->addVale(value) : entry->addVali(value);
  if (rc == 0 && entry->complete()) {
    if (_enumeration == nullptr) _enumeration = new (std::nothrow) LinkedList(deleteEnum);
    if (_enumeration != nullptr && _enumeration->AppendEntry(entry) == websvc::kListOk) return 0;
  }
  delete entry;
  return 0;
}

int WSQL_AttrParser::doVale(char* value) { return addHalf(value, true); }

int WSQL_AttrParser::doVali(char* value) { return addHalf(value, false); }

int WSQL_AttrParser::doScale(char* value) {
  _scale = atoi(value);
  return 0;
}

int WSQL_AttrParser::doPending() {
  QTR1_FUNCTION("WSQL_AttrParser::doPending");
  // Returning 5 here leaves the record untouched, so its fields run on into the next record.
  if (_column[0] == '\0' || _attributeName[0] == '\0') return 5;
  bool privileged = isApplication(_application, {"Q9SRV", "YWX"});
  // An exclusion count of 0 is always taken and 1 only for Q9SRV and YWX; any higher count drops
  // the record.
  if (!(_exclusions == 0 || (_exclusions == 1 && privileged))) {
    resetRecord();
    return 0;
  }
  // Tables are keyed as APPLICATION.TABLE, e.g. "APP1.CUSTOMER". _catalog is used directly because
  // parseFile has already made sure it exists.
  std::string name = std::string(_application) + "." + _table;
  WSQL_Table* table = _catalog->GetTable(name.c_str());
  if (table == nullptr) {
    // A new table takes the current object name and file name; later records with the same key
    // only add columns.
    table = new (std::nothrow) WSQL_Table(name.c_str(), _objectName, _fileName);
    if (table == nullptr) {
      resetRecord();
      return 7;
    }
    QTR1_TRACE_IF(QTR1_DATADUMP, "Add table: %s[%s]", table->getTableName(), table->getObjectName());
    if (_catalog->AddTable(table) != 0) {
      delete table;
      resetRecord();
      return 7;
    }
  }
  auto* column = new (std::nothrow) WSQL_Column(_column, _attributeName, 0);
  if (column == nullptr) {
    resetRecord();
    return 7;
  }
  column->setType(_type);
  // The column takes the enumeration list; clearing the member keeps resetRecord from freeing it.
  column->setEnumeration(_enumeration);
  _enumeration = nullptr;
  column->setScale(_scale);
  int rc = table->addColumn(column);
  // The column is deleted when the table refuses it, and the table's status is returned.
  if (rc != 0) delete column;
  resetRecord();
  return rc;
}
