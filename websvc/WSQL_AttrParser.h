// Reader of attribute files into a WSQL_Catalog.
//
// Per attribute a record opened by "entr"; the keywords read are entr, name,
// colu, tabl, type, appl, slng, opgr, vale, vali and scal (the first letter in
// lower case, the next three in any case); every other line is ignored.
// Application, object name and table carry over between records of one
// file; the rest of the record is cleared after each record taken.
#pragma once

#include <cstdint>
#include <cstdio>

#include "WSQL_Catalog.h"

class WSQL_AttrParser {
 public:
  // Tables go into `catalog`; without one the parser makes a catalog when it
  // first needs one. The catalog stays the caller's (see catalog()).
  explicit WSQL_AttrParser(WSQL_Catalog* catalog = nullptr);
  virtual ~WSQL_AttrParser();
  WSQL_AttrParser(const WSQL_AttrParser&) = delete;
  WSQL_AttrParser& operator=(const WSQL_AttrParser&) = delete;

  // Reads one file: 0, or 8 when it cannot be opened.
  virtual int parseFile(const char* directory, const char* fileName);
  // Reads every file of the directory (null: the attribute-library
  // directory) whose name holds "atr" or "ATR": the last file's result, or
  // the listing's system error.
  virtual int parseDir(const char* directory);
  virtual FILE* openFile(const char* path);
  // A line of at most 1023 characters without its line end; false at the end.
  virtual bool readLine(char* line, int size);
  virtual void closeFile();
  // "QY_ATTRLIB" when that setting is set, else "ATTRLIB".
  virtual const char* getAttrLibVariable();
  // The value of QY_ATTRLIB, else of ATTRLIB, else ".".
  virtual const char* getAttrLibDirectory();
  virtual void getFullName(char* path, int size, const char* directory, const char* fileName);
  virtual int processLine(char* line);
  // Stores the record in the catalog when it is complete and not excluded:
  // 0; 5 when it has no column or attribute name (the record then stays);
  // 7 without memory.
  virtual int doPending();
  virtual int doUnknown(char* value);
  virtual int doEntry(char* value);
  virtual int doAttribute(char* value);
  virtual int doColumn(char* value);
  virtual int doTable(char* value);
  virtual int doType(char* value);
  virtual int doLength(char* value);
  virtual int doApplication(char* value);
  virtual int doOpGroup(char* value);
  virtual int doVale(char* value);
  virtual int doVali(char* value);
  virtual int doScale(char* value);

  // The catalog the parser fills (made on first need when none was given).
  WSQL_Catalog* catalog();

 private:
  void clearRecord();
  void resetRecord();
  int addHalf(char* value, bool isVale);

  char _fileName[264] = "";
  FILE* _file = nullptr;
  WSQL_Catalog* _catalog;

  char _application[10];
  char _objectName[80];
  char _attributeName[80];
  char _table[12];
  char _column[12];
  int32_t _length;
  int32_t _type;
  int32_t _exclusions;
  int32_t _scale;
  websvc::LinkedList* _enumeration = nullptr;
  WSQL_Enum* _waiting = nullptr;
};
