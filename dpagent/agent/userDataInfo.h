// The column table of one provider attribute group: column 0 ORIGINNODE and
// one column per attribute, laid end to end in a fixed-size row, and the
// binding of the group's table to its framework manager.
//
// Threads: built on the application's probe thread and read afterwards
// without a lock by the data thread, the definition files and the framework.
// The framework can reach the table through its manager as soon as the
// construction has bound it, while the probe thread is still building the
// columns: the column accessors show no columns (and row size 0) until the
// build has ended and published them, and the columns never change after.
// Nothing else changes after construction except the client object (set by
// the data thread) and the manager link (set by yqz_gravena_init, cleared by
// the destructor). The mutex and condition variable serve only the stop
// protocol between the destructor and the group's data thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dataList.h"
#include "vuvi.h"

class TableManager;
class userDataListEntry;

// Column type codes.
enum : short {
  UDI_TYPE_INTEGER = 1,
  UDI_TYPE_TEXT = 2,
  UDI_TYPE_INTEGER_ENUM = 4,
  UDI_TYPE_TEXT_ENUM = 5,
  UDI_TYPE_TIMESTAMP = 9,
  UDI_TYPE_UTF8 = 10,
};

// Largest record buffer of a data thread and so the largest row: row sizes,
// offsets and the buffer size travel as signed 16-bit values.
constexpr int kMaxRecordBufferSize = 32767;

// Record buffer of the data thread for a row of `rowSize` bytes and
// `noOfColumns` columns.
int recordBufferSize(int rowSize, int noOfColumns);

// What this thread's last column-table build refused ("attribute <X> of type
// [Z]"), or "" when nothing was refused since the last clear. Thread-local:
// the probe thread that builds an application's definitions reads it after.
const char* lastRefusedAttribute();
void clearRefusedAttribute();

// One column. Owned texts are malloc'ed; null when not given.
struct attrInfo_t {
  char* attrName;      // without its prefix characters
  char columnName[11]; // "ORIGINNODE" or "QF<n>"
  char typeText[17];   // "S32", "I2", "I4", "S<n>", "U<n>", "T16"
  char* enumerations;
  char* caption;
  char* whsc;
  char* agtyp;
  char* agprf;
  char* option;
  char* behav;
  int32_t mini;
  int32_t maxi;
  short type;          // UDI_TYPE_*
  short length;        // bytes, as declared
  short keyed;
  short atomic;
  short precision;
  short scale;
  short unicode;
  short whkey;         // -1 unless given by the help
  short agtim;
  short deprecated;
  short offset;        // bytes from the start of the row
};

class userDataInfo final : public rowLayout {
 public:
  // Copies the names from `entry`, retires the prior release's table and
  // binds (or creates) the current table's manager. getErrorStatus() tells
  // whether the binding worked.
  explicit userDataInfo(userDataListEntry* entry);
  // Unbinds the manager, stops the data thread and waits until it has
  // ended, then frees the columns.
  ~userDataInfo();

  userDataInfo(const userDataInfo&) = delete;
  userDataInfo& operator=(const userDataInfo&) = delete;

  // Builds the columns from the attribute text ("name,type,length:...")
  // and the help section (may be null), publishes them (also when the build
  // failed part-way), then starts the data thread. Called once. 0 success.
  short prepareAttributesImages(const char* attrInfo, const char* helpInfo);
  // Starts the data thread. 0, or 1 when it could not be created.
  short startWaitOnDPthread();
  // _tableNameRR = applKey + checksum of the group name + rr (or the own
  // RR when rr is null).
  void generateTableName(userDataListEntry* entry, const char* rr);
  // Offset, length and type code of the column with that column name; type
  // -1 (offset and length untouched) when there is none.
  void columnInfo(const char* columnName, short* offset, short* length, short* type) const;
  void printSelf() const;

  // rowLayout
  char sampleType() const override { return _sampleType; }
  int noOfColumns() const override { return getNoOfColumns(); }
  int rowSize() const override { return getRowSize(); }
  int columnOffset(int col) const override;
  int columnLength(int col) const override;

  const char* getApplName() const { return _applName; }
  const char* getApplKey() const { return _applKey; }
  const char* getApplNameRR() const { return _applNameRR; }
  const char* getTableName() const { return _tableNameRR; }
  const char* getAttrGroup() const { return _attrGroup; }
  const char* getRR() const { return _RR; }
  const char* getCVRM() const { return _CVRM; }
  const char* getLVRM() const { return _LVRM; }
  const char* getPVRM() const { return _PVRM; }
  char getSampleType() const { return _sampleType; }
  int32_t getTTL() const { return _TTL; }
  // 0 until the columns are published.
  short getRowSize() const { return columnsPublished() ? _rowSize : 0; }
  short getNoOfColumns() const { return columnsPublished() ? _noOfColumns : 0; }
  bool columnsPublished() const { return _published.load(std::memory_order_acquire); }
  short getErrorStatus() const { return _errorStatus; }
  short getGroupKind() const { return _groupKind; }
  // Column i, or null outside 0 .. getNoOfColumns() - 1.
  const attrInfo_t* getColumn(int i) const;
  short getColumnOffset(int i) const;
  short getColumnLength(int i) const;
  short getColumnType(int i) const;
  short getColumnKeyed(int i) const;
  // Elements the column array has room for (shrunk once the table is built
  // when it is small).
  int getColumnCapacity() const { return _capacity; }
  userDataListEntry* getEntry() const { return _entry; }
  TableManager* getTableManager() const { return _tblMgr; }
  void setTableManager(TableManager* manager) { _tblMgr = manager; }
  DCdataClient* getClientObject() const { return _clientObject; }

  pthread_mutex_t* getMutex() { return &_mutex; }
  pthread_cond_t* getCondVar() { return &_condVar; }

  // Stop protocol with the data thread; each takes the mutex itself.
  // Stores the data thread's client object; false when a stop was asked
  // for already (the thread must end).
  bool setClientObject(DCdataClient* client);
  // True once the destructor asked the thread to end.
  bool stopRequested();
  // Waits up to `ms` milliseconds or until a stop is asked for; true when
  // the thread should end.
  bool waitForStop(int ms);
  // The thread's last touch of this object: it has ended.
  void dataThreadEnded();

 private:
  bool allocateColumns(int count);
  void freeColumns();
  void bindTableManager();
  void clearColumn(attrInfo_t* column);
  int parseHelp(attrInfo_t* column, const char* name, const char** searchFrom, bool* stopLoop);

  char _applName[21] = {};
  char _applKey[4] = {};
  char _applNameRR[23] = {};
  char _tableNameRR[11] = {};
  char _attrGroup[33] = {};
  char _RR[3] = {};
  char _sampleType = 0;
  char _CVRM[9] = {};
  char _LVRM[9] = {};
  char _PVRM[9] = {};
  int32_t _TTL = 0;
  attrInfo_t* _attrInfo = nullptr;
  int _capacity = 0;
  pthread_mutex_t _mutex;
  pthread_cond_t _condVar;
  bool _syncReady = false;
  userDataListEntry* _entry;
  TableManager* _tblMgr = nullptr;
  // Written under _mutex; getClientObject reads it without.
  std::atomic<DCdataClient*> _clientObject{nullptr};
  bool _threadRunning = false;            // guarded by _mutex
  bool _stopRequested = false;            // guarded by _mutex
  short _errorStatus = 0;
  short _groupKind = 2;
  short _noOfColumns = 0;
  short _rowSize = 0;
  bool _unusable = false;  // construction stopped before the names were copied
  // Set (release) by the probe thread once the columns, their count, the row
  // size and the column array are final; readers load it (acquire) first.
  std::atomic<bool> _published{false};
};
