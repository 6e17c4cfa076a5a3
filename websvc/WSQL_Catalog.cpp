/*
 * Holds the parsed attribute tables in a tree keyed by full table name, with lookups by full name,
 * by the name after its first dot and by object name. The process-wide catalog is built lazily:
 * getAttributeCatalog runs buildCatalog exactly once, and buildCatalog parses the
 * attribute-library directory and keeps the parser's catalog.
 */
#include "WSQL_Catalog.h"

#include <cstring>

#include "WSQL_AttrParser.h"
#include "OGX_Utilities.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "06.10");

namespace {

void deleteTable(void* p) { delete static_cast<WSQL_Table*>(p); }

// strcmp keys make lookups and name order case-sensitive.
int compareNames(const char* a, const char* b) { return strcmp(a, b); }

WSQL_Catalog* g_catalog = nullptr;
QKV1_Once g_catalogOnce;

// The parser gets no catalog, so catalog() makes one, and the parser's destructor leaves it alive
// for g_catalog. The parse status is dropped; g_catalog is null only when that catalog could not
// be made.
void buildCatalog(void*) {
  WSQL_AttrParser parser;
  (void)parser.parseDir(nullptr);
  g_catalog = parser.catalog();
}

}  // namespace

WSQL_Catalog::WSQL_Catalog() {
  QTR1_FUNCTION("WSQL_Catalog::WSQL_Catalog");
  int rc = QJX1_Create(&_tree, compareNames, deleteTable);
  // A failed tree leaves _tree null, which valid() reports as false.
  if (rc != QJX1_OK) {
    _tree = nullptr;
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to create tree stc=%d", rc);
  }
}

WSQL_Catalog::~WSQL_Catalog() { QJX1_Destroy(_tree); }

WSQL_Table* WSQL_Catalog::GetTable(const char* tableName) {
  return static_cast<WSQL_Table*>(QJX1_Find(_tree, tableName));
}

WSQL_Table* WSQL_Catalog::GetUnqualifiedTable(const char* name) {
  QJX1_Cursor cursor;
  for (WSQL_Table* t = First(&cursor); t != nullptr; t = Next(&cursor)) {
    const char* dot = strchr(t->getTableName(), '.');
    // Example: "APP.CUST" matches the name "CUST", while a table name without a dot is compared
    // whole.
    if (strcmp(dot != nullptr ? dot + 1 : t->getTableName(), name) == 0) return t;
  }
  return nullptr;
}

WSQL_Table* WSQL_Catalog::GetTableByObject(const char* objectName) {
  QJX1_Cursor cursor;
  for (WSQL_Table* t = First(&cursor); t != nullptr; t = Next(&cursor))
    if (OGX_CaseCompare(t->getObjectName(), objectName) == 0) return t;
  return nullptr;
}

int WSQL_Catalog::AddTable(WSQL_Table* table) {
  return QJX1_Insert(_tree, table->getTableName(), table);
}

int WSQL_Catalog::RemoveTable(const char* tableName) { return QJX1_Delete(_tree, tableName); }

int WSQL_Catalog::RemoveAttributeFile(const char* file) {
  int rc = 0;
  QJX1_Cursor cursor;
  for (WSQL_Table* t = First(&cursor); t != nullptr; t = Next(&cursor))
    if (OGX_CaseCompare(t->getAttributeFile(), file) == 0) rc = QJX1_Delete(_tree, cursor.key.c_str());
  return rc;
}

void WSQL_Catalog::Dump(bool columns) {
  QJX1_Cursor cursor;
  for (WSQL_Table* t = First(&cursor); t != nullptr; t = Next(&cursor)) t->Dump(columns);
}

WSQL_Catalog* getAttributeCatalog() {
  QKV1_InitializeOnce(&g_catalogOnce, buildCatalog, nullptr);
  return g_catalog;
}
