/*
 * Builds the attribute-file catalog in memory: a WSQL_Table owns a list of WSQL_Column, and a
 * column may own a list of WSQL_Enum pairs that map stored values to display texts. Fixed-size
 * name fields are filled through WSQL_CopyField, which truncates rather than overflows. The copy
 * constructors duplicate the whole tree, dropping any entry that cannot be allocated or appended.
 * findOrAddColumn is the only member here that takes the table's mutex; the other look-ups walk
 * the list without it.
 */
#include "WSQL_Table.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "OGX_Utilities.h"
#include "qtr1.h"
#include "textUtils.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;
using websvc::LinkedListIter;

namespace {

// Deleters handed to each LinkedList, so deleting a list also deletes the columns or enumeration
// entries it holds.
void deleteEnum(void* p) { delete static_cast<WSQL_Enum*>(p); }
void deleteColumn(void* p) { delete static_cast<WSQL_Column*>(p); }

}  // namespace

void WSQL_CopyField(char* field, size_t size, const char* text) {
  // `size` must be at least 1: strnlen stops at size-1, so an 80-byte field keeps at most 79
  // characters and always gets its terminator; a null text leaves the field empty.
  size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
  if (n != 0) memcpy(field, text, n);
  field[n] = '\0';
}

WSQL_Enum::WSQL_Enum(const char* vale, const char* vali) {
  QTR1_FUNCTION("WSQL_Enum::WSQL_Enum");
  WSQL_CopyField(_vale, sizeof _vale, vale);
  WSQL_CopyField(_vali, sizeof _vali, vali);
  // Both halves empty is only traced; the entry is still built and can be filled later through
  // addVale and addVali.
  if (_vale[0] == '\0' && _vali[0] == '\0')
    QTR1_TRACE_IF(QTR1_DETAIL, "Error: null or empty parms passed to constructor");
}

WSQL_Enum::WSQL_Enum(const WSQL_Enum& other) {
  memcpy(_vale, other._vale, sizeof _vale);
  memcpy(_vali, other._vali, sizeof _vali);
}

int WSQL_Enum::addVale(const char* vale) {
  QTR1_FUNCTION("WSQL_Enum::addVale");
  // A half already set is kept and the new text is dropped with a trace. The result reports only
  // whether the other half is present: an entry built with vale only returns 5 from addVale but 0
  // from addVali.
  if (_vale[0] != '\0') {
    QTR1_TRACE_IF(QTR1_DETAIL, "Error: vale value lost: %s", _vale);
  } else {
    WSQL_CopyField(_vale, sizeof _vale, vale);
  }
  if (_vali[0] == '\0') {
    QTR1_TRACE_IF(QTR1_DETAIL, "Error: vali value missing");
    return 5;
  }
  return 0;
}

int WSQL_Enum::addVali(const char* vali) {
  QTR1_FUNCTION("WSQL_Enum::addVali");
  if (_vali[0] != '\0') {
    QTR1_TRACE_IF(QTR1_DETAIL, "Error: vali value lost: %s", _vali);
  } else {
    WSQL_CopyField(_vali, sizeof _vali, vali);
  }
  if (_vale[0] == '\0') {
    QTR1_TRACE_IF(QTR1_DETAIL, "Error: vale value missing");
    return 5;
  }
  return 0;
}

WSQL_Column::WSQL_Column(const char* columnName, const char* attributeName, uint8_t flag)
    : _attributeName(dupText(attributeName)), _flag(flag) {
  WSQL_CopyField(_columnName, sizeof _columnName, columnName);
}

// _type is atomic and cannot be copy-initialised from another atomic, so its current value is read
// through getType.
WSQL_Column::WSQL_Column(const WSQL_Column& other)
    : _attributeName(dupText(other._attributeName)),
      _type(other.getType()),
      _flag(other._flag),
      _scale(other._scale) {
  memcpy(_columnName, other._columnName, sizeof _columnName);
  // The copy gets its own enumeration list; an entry that fails to allocate or append is dropped,
  // so the copy may hold fewer entries than the source.
  if (other._enumeration == nullptr) return;
  _enumeration = new LinkedList(deleteEnum);
  LinkedListIter walk(other._enumeration);
  while (auto* e = static_cast<WSQL_Enum*>(walk.Next())) {
    auto* copy = new (std::nothrow) WSQL_Enum(*e);
    if (copy == nullptr || _enumeration->AppendEntry(copy) != websvc::kListOk) delete copy;
  }
}

WSQL_Column::~WSQL_Column() {
  free(_attributeName);
  delete _enumeration;
}

void WSQL_Column::setEnumeration(LinkedList* entries) {
  // Setting the list the column already owns again must not delete it.
  if (entries == _enumeration) return;
  delete _enumeration;
  _enumeration = entries;
}

const char* WSQL_Column::GetEnumeration(const char* value) const {
  // Linear, case-insensitive look-up; with no enumeration or no value the input passes through.
  // With vali "y" and vale "Yes", "Y" becomes "Yes" while "Z" comes back as "Z".
  if (_enumeration == nullptr || value == nullptr) return value;
  LinkedListIter walk(_enumeration);
  while (auto* e = static_cast<WSQL_Enum*>(walk.Next()))
    if (OGX_CaseCompare(e->getVali(), value) == 0) return e->getVale();
  return value;
}

WSQL_Table::WSQL_Table(const char* tableName, const char* objectName, const char* attributeFile)
    : _tableName(tableName != nullptr ? tableName : ""), _columns(new LinkedList(deleteColumn)) {
  WSQL_CopyField(_objectName, sizeof _objectName,
                 objectName != nullptr && objectName[0] != '\0' ? objectName : _tableName.c_str());
  WSQL_CopyField(_attributeFile, sizeof _attributeFile, attributeFile);
}

WSQL_Table::WSQL_Table(const WSQL_Table& other)
    : _tableName(other._tableName), _columns(new LinkedList(deleteColumn)), _dynamic(other.getDynamic()) {
  memcpy(_objectName, other._objectName, sizeof _objectName);
  // The copy starts with no attribute file; setAttributeFile can give it one.
  _attributeFile[0] = '\0';
  LinkedListIter walk(other._columns);
  while (auto* c = static_cast<WSQL_Column*>(walk.Next())) {
    auto* copy = new (std::nothrow) WSQL_Column(*c);
    if (copy == nullptr || _columns->AppendEntry(copy) != websvc::kListOk) delete copy;
  }
}

WSQL_Table::~WSQL_Table() { delete _columns; }

void WSQL_Table::setAttributeFile(const char* file) {
  WSQL_CopyField(_attributeFile, sizeof _attributeFile, file);
}

int WSQL_Table::addColumn(WSQL_Column* column) { return _columns->AppendEntry(column); }

int WSQL_Table::addColumnFirst(WSQL_Column* column) { return _columns->AddEntry(column); }

WSQL_Column* WSQL_Table::findOrAddColumn(const char* columnName, int32_t type, bool* added) {
  // Holding the mutex across the look-up and the append means two requests asking for the same new
  // column get one object; findColumn alone does not take this lock.
  std::lock_guard<std::mutex> hold(_addMutex);
  WSQL_Column* c = findColumn(columnName);
  if (added != nullptr) *added = c == nullptr;
  if (c != nullptr) return c;
  // The new column uses its column name as its attribute name too, with flag 0.
  c = new WSQL_Column(columnName, columnName, 0);
  c->setType(type);
  // On an append failure the column is freed and `added` reset, so the caller sees nullptr with
  // added false.
  if (addColumn(c) != websvc::kListOk) {
    delete c;
    if (added != nullptr) *added = false;
    return nullptr;
  }
  return c;
}

WSQL_Column* WSQL_Table::findColumn(const char* columnName) {
  LinkedListIter walk(_columns);
  while (auto* c = static_cast<WSQL_Column*>(walk.Next()))
    if (OGX_CaseCompare(c->getColumnName(), columnName) == 0) return c;
  return nullptr;
}

WSQL_Column* WSQL_Table::findColumnByAttribute(const char* attributeName) {
  LinkedListIter walk(_columns);
  while (auto* c = static_cast<WSQL_Column*>(walk.Next()))
    if (OGX_CaseCompare(c->getAttributeName(), attributeName) == 0) return c;
  return nullptr;
}

void WSQL_Table::Dump(bool columns) {
  QTR1_FUNCTION("WSQL_Table::Dump");
  QTR1_TRACE_IF(QTR1_FLOW, "Table: %s[%s]", _tableName.c_str(), _objectName);
  // Without `columns` only the table line is traced.
  if (!columns) return;
  LinkedListIter walk(_columns);
  while (auto* c = static_cast<WSQL_Column*>(walk.Next()))
    QTR1_TRACE_IF(QTR1_FLOW, "--> %s[%s]", c->getColumnName(), c->getAttributeName());
}
