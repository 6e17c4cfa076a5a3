// The attribute-file catalog: hub tables by name, built once per process
// from the attribute files of the attribute-library directory.
#pragma once

#include "WSQL_Table.h"
#include "qjx1.h"

class WSQL_Catalog {
 public:
  // An empty catalog; its tree is keyed by table name (case-sensitive) and
  // deletes its tables with itself.
  WSQL_Catalog();
  virtual ~WSQL_Catalog();
  WSQL_Catalog(const WSQL_Catalog&) = delete;
  WSQL_Catalog& operator=(const WSQL_Catalog&) = delete;

  // False when the tree could not be made.
  bool valid() const { return _tree != nullptr; }

  WSQL_Table* GetTable(const char* tableName);
  // The first table, in name order, whose name after its first "." (the
  // whole name without one) equals `name`, case-sensitively.
  WSQL_Table* GetUnqualifiedTable(const char* name);
  // The first table, in name order, whose object name equals `objectName`
  // without regard to case.
  WSQL_Table* GetTableByObject(const char* objectName);
  // Takes ownership on success: 0, else the tree's status.
  int AddTable(WSQL_Table* table);
  int RemoveTable(const char* tableName);
  // Deletes every table whose attribute file equals `file` without regard to
  // case; the last deletion's result (0 when none matched).
  int RemoveAttributeFile(const char* file);
  int NumTables() const { return QJX1_Count(_tree); }
  // In name order: the first table, then each next; null at the end.
  WSQL_Table* First(QJX1_Cursor* cursor) { return static_cast<WSQL_Table*>(QJX1_First(_tree, cursor)); }
  WSQL_Table* Next(QJX1_Cursor* cursor) { return static_cast<WSQL_Table*>(QJX1_Next(_tree, cursor)); }
  void Dump(bool columns);

 private:
  QJX1_Tree _tree = nullptr;
};

// The process's catalog; the first call reads the attribute-library
// directory (QY_ATTRLIB, else ATTRLIB, else ".").
WSQL_Catalog* getAttributeCatalog();
