// The framework's row-source class: one object per request that the framework
// opens on a table. A table derives its base class from qyogx, overrides the
// virtual operations below, and its manager's factory creates the objects.
//
// Threads: the framework calls the virtual operations from its own threads,
// one sample at a time per request. Producers reach a request from their own
// threads through UseHandle/Drop (under the manager's lock). The row buffer is
// guarded inside the object, so InsertRow, ClearCount, Dispatch and the row
// accessors may be called from either. A thread that holds a use works on a
// row buffer of its own until its Drop, so the rows it adds and dispatches
// never mix with those of a sample running at the same time. A pointer from
// Data(i) stays valid until the next InsertRow, ClearCount or SetRowSize on
// the same buffer.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ogx_types.h"

namespace ygw { struct RequestRecord; }

class qyogx {
 public:
  qyogx(RequestDetail* detail, ContextInfo* context, TableManager* manager);

  // Virtual operations, in the order of the framework's slots.

  // Writes the request to the trace. The default traces its parameters.
  virtual void PrintSelf();
  // Gathers the rows of one sample with AddData/InsertRow. The framework
  // clears the row buffer before the call and sends what it holds afterwards
  // unless DeferSample was called. A nonzero result is traced.
  virtual unsigned long TakeSample() = 0;
  // The table's column count or last column index, as the table defines it.
  // The framework does not rely on it (it learns the columns by asking
  // GetColumnInfo for 0, 1, ... until refused or until a call leaves the
  // record's name null).
  virtual unsigned long NumColumns();
  // Fills info for column number `column`; OGX_ERR_INVALID_COLUMN when there
  // is none. The default has no columns.
  virtual unsigned long GetColumnInfo(ColumnInfo* info, int column);
  // Not supported by this framework: returns OGX_ERR_BAD_ARGUMENT.
  virtual int ExecuteCommand(char* command, int length, char* result);
  virtual ~qyogx();
  // Copies one row of RowSize() bytes into the row buffer. 0: stored;
  // OGX_ERR_BAD_ARGUMENT without a row or a row size; OGX_ERR_NO_MEMORY.
  virtual unsigned long InsertRow(char* row);
  // Nonzero when the row passes the request's filter: each condition is
  // tested with ColumnIsException, the results joined by AND and OR. A
  // request without conditions passes every row.
  virtual int CheckForException(char* row);
  // The table's test of one column of `row` (named in upper case as the
  // filter spells it) against a condition value. The default knows no column
  // and returns 0.
  virtual int ColumnIsException(char* row, char* column, _IntfOper oper, char* value);
  // Called by FinishedAutomationCommand once a command of this request is
  // finished. The default does nothing and returns 0.
  virtual int CommandCompleted(QyogxAutomationCapsule* capsule);
  // Offers n rows laid end to end (row i at rows + i * RowSize()): each row
  // that passes CheckForException goes to InsertRow, until an insertion
  // fails. Returns 0 or the failing InsertRow status.
  virtual unsigned long AddData(char* rows, int n);

  // Request parameters (fixed while the request lives). Texts are never null.
  const char* ApplicationName() const;
  const char* TableName() const;
  const char* SituationName() const;   // "" when none
  const char* DestinationNode() const; // "" when none
  unsigned long Handle() const;        // 0 for a request outside the framework
  int Interval() const;                // seconds
  _IntfSampleType _get_sampletype() const;
  int IsHistoryRequest() const;
  int IsAutomationRequest() const;
  // Number of samples the framework has started on this request.
  unsigned long SampleCount() const;

  // Subnodes of the request: ResetGetSubnode, then GetSubnode until "".
  void ResetGetSubnode();
  const char* GetSubnode();

  // Filter entries one after the other; OGX_FILTER_END after the last, and
  // the next call starts again at the first.
  int GetFilterInfo(ROZ1_OZUZOROVEV* entry);
  // Rewinds GetFilterInfo to the first entry.
  void ResetGetFilterInfo();
  // Traces the filter entries (flow detail).
  void DumpThresholds();

  // Compares a column value with a condition value; nonzero when the
  // condition holds. Texts compare bytewise with trailing blanks and zeros
  // ignored; LIKE matches '*' to any run of characters and '?' to one.
  // `value` is normally a condition value of this request (GetFilterInfo);
  // its length and data type come from that entry: for the integer forms
  // texts (448, 452, 460) are read as decimal numbers, 2 as unsigned 16-bit,
  // 480 as float, 1000 as double, others as a signed integer of valueLength
  // bytes. Another pointer is read as a terminated text, or for the integer
  // forms as a 4-byte integer.
  int IsException(_IntfOper oper, char* field, char* value, int length);
  int IsException(_IntfOper oper, long field, char* value);
  int IsException(_IntfOper oper, short field, char* value);
  // `field` points at an integer column of the row; its width (2, 4 or 8)
  // is that of the column the condition names, 4 when it cannot be told.
  // When that column is a text column the field is compared as its text.
  int IsException(_IntfOper oper, char* field, char* value);

  // Row buffer.
  void SetRowSize(int bytes);
  void SetAllocationDefault(int rows);
  int RowSize() const;
  int DataSize() const;  // bytes of one row (the row size)
  int AllocationDefault() const;
  int NumDataItems() const;
  int NumRowsAllocated() const;
  // Row i, or null outside 0 .. NumDataItems() - 1.
  char* Data(int i);
  // Forgets the held rows.
  void ClearCount();
  // Sends the rows stored since the last Dispatch (or ClearCount): during a
  // sample they belong to the sample's answer, otherwise they are event rows
  // of the request. The rows stay held until ClearCount. 0, or
  // OGX_ERR_NOT_OPEN for a request the framework did not open.
  unsigned long Dispatch();

  // Takes a use of the open request with that handle: the object, or null
  // when it is closed, closing or unknown. Pair each success with Drop.
  static qyogx* UseHandle(unsigned long handle);
  // Ends one use begun with UseHandle.
  void Drop();
  // Called inside TakeSample: the rows come later; the framework sends
  // nothing for this sample and waits for RedriveSample.
  void DeferSample();
  // Asks the framework to take this request's sample again. Returns at once;
  // the sample runs later on a framework thread, never on the caller's, so
  // callers may hold their own locks. Nothing happens once the request is
  // closed.
  void RedriveSample();
  // Marks a take-action command of this request finished (the capsule's
  // results and message are final) and calls CommandCompleted.
  int FinishedAutomationCommand(QyogxAutomationCapsule* capsule);
  // Finds a column by name (letter case ignored) through GetColumnInfo.
  // 0: found and info filled; OGX_ERR_INVALID_COLUMN: none.
  int GetColumnInfoByName(ColumnInfo* info, const char* name);

  qyogx(const qyogx&) = delete;
  qyogx& operator=(const qyogx&) = delete;

 private:
  friend struct ygw::RequestRecord;
  friend class ygw_framework_access;

  const ROZ1_OZUZOROVEV* findCondition(const char* value) const;

  TableManager* _manager;
  ygw::RequestRecord* _record;  // null outside the framework
  std::string _appl, _table, _situation, _destination;
  unsigned long _handle;
  int _interval;
  _IntfSampleType _sampleType;
  int _history, _automation;
  std::vector<std::string> _subnodes;
  size_t _subnodeCursor;
  std::vector<ROZ1_OZUZOROVEV> _filter;
  std::vector<std::vector<char>> _filterValues;  // storage behind _filter[i].value
  size_t _filterCursor;

  struct RowBuffer {
    std::vector<char> rows;
    int count = 0;
    int allocated = 0;
    int dispatched = 0;  // rows [0, dispatched) have been sent
  };
  // The calling thread's buffer. REQUIRES: _rowLock.
  RowBuffer& current();
  const RowBuffer& current() const;

  mutable std::mutex _rowLock;  // guards everything below
  int _rowSize;
  int _allocDefault;
  RowBuffer _main;
  std::map<std::thread::id, RowBuffer> _producers;  // threads holding a use
  std::thread::id _samplingThread;                  // the framework's sample
};
