// Tables, columns and enumeration entries of the attribute-file catalog.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "WebLinkedList.h"

// Column types.
enum : int32_t {
  WSQL_TYPE_NONE = 0,
  WSQL_TYPE_UNSET = 2,  // before the parser sets it
  WSQL_TYPE_CHAR = 452,
  WSQL_TYPE_INTEGER = 496,
  WSQL_TYPE_TEN = 1022,  // type 10 of the attribute file
};

// One coded value: its display text (vale) and stored value (vali), each at
// most 79 characters.
class WSQL_Enum {
 public:
  // Either half may be null or empty (that half stays empty).
  WSQL_Enum(const char* vale, const char* vali);
  WSQL_Enum(const WSQL_Enum& other);
  virtual ~WSQL_Enum() = default;
  WSQL_Enum& operator=(const WSQL_Enum&) = delete;

  // Completes the entry with its other half: 0, or 5 when the entry still
  // lacks a half (the half given was already set).
  int addVale(const char* vale);
  int addVali(const char* vali);
  bool complete() const { return _vale[0] != '\0' && _vali[0] != '\0'; }
  const char* getVale() const { return _vale; }
  const char* getVali() const { return _vali; }

 private:
  char _vale[80];
  char _vali[80];
};

class WSQL_Column {
 public:
  WSQL_Column(const char* columnName, const char* attributeName, uint8_t flag);
  // Copies every field and every enumeration entry.
  WSQL_Column(const WSQL_Column& other);
  virtual ~WSQL_Column();
  WSQL_Column& operator=(const WSQL_Column&) = delete;

  // The type is written by the requests that read the table's rows (each
  // from the hub's own row descriptor) while others read it.
  void setType(int32_t type) { _type.store(type, std::memory_order_relaxed); }
  void setScale(int32_t scale) { _scale = scale; }
  // Takes ownership of the list (of WSQL_Enum, deleting them with itself).
  void setEnumeration(websvc::LinkedList* entries);
  const char* getColumnName() const { return _columnName; }
  const char* getAttributeName() const { return _attributeName != nullptr ? _attributeName : ""; }
  int32_t getType() const { return _type.load(std::memory_order_relaxed); }
  int32_t getScale() const { return _scale; }
  uint8_t getFlag() const { return _flag; }
  websvc::LinkedList* getEnumeration() const { return _enumeration; }
  // The vale of the first entry whose vali equals `value` without regard to
  // case, else `value`.
  const char* GetEnumeration(const char* value) const;

 private:
  char _columnName[12];
  char* _attributeName;
  std::atomic<int32_t> _type{WSQL_TYPE_UNSET};
  uint8_t _flag;
  websvc::LinkedList* _enumeration = nullptr;
  int32_t _scale = 0;
};

// A hub table: "APPL.TABLE", its attribute group and its columns. The name
// is held whole (a 9-character application and an 11-character table make
// 21 characters).
class WSQL_Table {
 public:
  // A null or empty object name takes the table name.
  WSQL_Table(const char* tableName, const char* objectName, const char* attributeFile);
  // Copies names, the dynamic flag and every column; the attribute file of
  // the copy is empty.
  WSQL_Table(const WSQL_Table& other);
  virtual ~WSQL_Table();
  WSQL_Table& operator=(const WSQL_Table&) = delete;

  // 0, or 2 without memory; the table owns the column once added.
  int addColumn(WSQL_Column* column);
  int addColumnFirst(WSQL_Column* column);
  // The column of that name, or a new one of that column and attribute
  // name and type `type`, added; `added` (may be null) tells which. Requests
  // share the catalog's tables: the look-up and the addition are one step
  // under the table's lock, so that two of them add one column, not two.
  WSQL_Column* findOrAddColumn(const char* columnName, int32_t type, bool* added);
  WSQL_Column* findColumn(const char* columnName);
  WSQL_Column* findColumnByAttribute(const char* attributeName);
  websvc::LinkedList* getColumns() { return _columns; }
  const char* getTableName() const { return _tableName.c_str(); }
  const char* getObjectName() const { return _objectName; }
  const char* getAttributeFile() const { return _attributeFile; }
  void setAttributeFile(const char* file);
  void setDynamic(uint8_t flag) { _dynamic.store(flag, std::memory_order_relaxed); }
  uint8_t getDynamic() const { return _dynamic.load(std::memory_order_relaxed); }
  // Traces the table and, with `columns`, each column.
  void Dump(bool columns);

 private:
  std::string _tableName;
  char _objectName[80];
  char _attributeFile[260];
  websvc::LinkedList* _columns;
  std::mutex _addMutex;  // serialises findOrAddColumn
  std::atomic<uint8_t> _dynamic{0};  // set by requests of client SQL
};

// Copies at most size-1 characters of `text` (null: empty) into `field`.
void WSQL_CopyField(char* field, size_t size, const char* text);
