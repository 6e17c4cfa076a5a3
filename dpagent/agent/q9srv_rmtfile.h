// The remote file table Q9SRV.RMTFILE: a demand request names one of an
// application's definition files (catalog, attribute or object definition)
// through its ORIGINNODE and RMTFILE filters; each sample returns the file's
// text as rows of whole lines.
//
// Threads: the framework calls the operations from its own threads, one
// sample at a time per request. A sample holds the application's
// userDataList (applicationProbeList::acquireUDL) and reads the file holding
// the list's lock (userDataList::readLocked).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qyogx.h"
#include "table_manager.h"

#pragma pack(push, 1)
struct q9srv_rmtfile_row {
  char filerow[512];
  char originnode[32];
  char rmtfile[32];
  char filerowU8[1024];
};
#pragma pack(pop)
static_assert(sizeof(q9srv_rmtfile_row) == 1600, "row layout");
static_assert(offsetof(q9srv_rmtfile_row, originnode) == 512, "row layout");
static_assert(offsetof(q9srv_rmtfile_row, rmtfile) == 544, "row layout");
static_assert(offsetof(q9srv_rmtfile_row, filerowU8) == 576, "row layout");

enum : short {
  RMTFILE_CATALOG = 1,
  RMTFILE_ATTRIBUTE = 2,
  RMTFILE_OBJECT_DEFINITION = 3,
};

class q9srv_rmtfile_base : public qyogx {
 public:
  q9srv_rmtfile_base(RequestDetail* detail, ContextInfo* context, TableManager* manager);

  void PrintSelf() override;
  unsigned long NumColumns() override;
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override;
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override;
  unsigned long AddData(char* rows, int n) override;
};

class q9srv_rmtfile_agent final : public q9srv_rmtfile_base {
 public:
  q9srv_rmtfile_agent(RequestDetail* detail, ContextInfo* context, TableManager* manager);
  ~q9srv_rmtfile_agent() override;

  unsigned long TakeSample() override;

  short getErrorFlag() const { return _errorFlag; }
  short getFileType() const { return _fileType; }
  const char* getFileName() const { return _fileName; }
  const char* getApplKeyTableName() const { return _applKey_tableName; }

  // Test seam: run on the sampling thread once readFile has opened the
  // file, with the definitions' lock held; null removes it.
  static void setOpenedHook(void (*hook)());

 private:
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  // Reads the file into rows. REQUIRES: _errorFlag clear.
  void readFile();

  q9srv_rmtfile_row _rmtfileData;
  int16_t _errorFlag = 0;
  int16_t _fileType = 0;
  char _fileName[257] = {};
  char _applKey_tableName[14] = {};
};

class q9srv_rmtfile_manager final : public TableManager {
 public:
  q9srv_rmtfile_manager();
  qyogx* CreateRequest(RequestDetail* detail, ContextInfo* context) override;
};

// Registers the table with the framework once per process run; the
// framework's result.
unsigned long q9srv_rmtfile_register();
