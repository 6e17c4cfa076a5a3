// The hub's action table: the automation actions (action type 1) that pass
// through the hub, reported as rows of the attribute group "ACTION" of the
// hub's own application through the provider calls of the hub client library.
//
// Threads. The dispatcher is the only writer of the record buffer
// (addEntry, recordActionResults) and never waits on it: a record that finds
// the buffer full, or finds no reporting thread left to read it, is dropped
// with an error trace and counted. The reporting thread (actionData) is the
// buffer's only reader and the only thread that creates, changes or deletes
// entries; it formats and sends rows outside the table's lock. The online
// and offline threads touch only the handle and the source name. The
// buffer's lock is never held while the table's lock is taken.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

enum {
  ACTION_OWNER_MAX = 64,
  ACTION_NODE_MAX = 32,     // the subnode the action was meant for
  ACTION_NAME_MAX = 256,
  ACTION_PARMS_MAX = 1024,
  ACTION_RESULT_MAX = 256,
  ACTION_SOURCE_MAX = 35,   // the table's source name
  ACTION_BUFFER_SLOTS = 10,
  ACTION_BUFFER_MAX = 9,    // records the buffer holds at most
  ACTION_CONTROL_ROW = 17,  // control field of every row: a single row
};

// Record operations.
enum { ACTION_OP_ADD = 1, ACTION_OP_RESULT = 2 };
// Kind of the current entry's last change (actionTable requestType).
enum { ACTION_ADDED = 1, ACTION_UPDATED = 2 };

// A record handed from the take-action handlers to the reporting thread. An
// add record carries type, owner, node, name, parameters and status 1; a
// result record only the action ID, the status and the result text.
struct ActionInfo_t {
  int32_t operation;
  int32_t actionID;
  uint16_t actionType;
  char actionOwner[ACTION_OWNER_MAX + 1];
  char actionNode[ACTION_NODE_MAX + 1];
  char actionName[ACTION_NAME_MAX + 1];
  char actionParms[ACTION_PARMS_MAX + 1];
  int32_t actionStatus;
  char actionResults[ACTION_RESULT_MAX + 1];
};

// The record buffer: a ring of ACTION_BUFFER_SLOTS slots of which at most
// ACTION_BUFFER_MAX are in use. Every member is guarded by buf_lock. A slot's
// storage is allocated on first use and kept until the buffer is deleted.
struct ActionInfoBuffer_t {
  pthread_mutex_t buf_lock;
  int start_idx;               // slot of the oldest record
  int num_full;                // records held
  pthread_cond_t notempty;     // signalled after a put
  ActionInfo_t* data[ACTION_BUFFER_SLOTS];
};

class actionTableEntry {
 public:
  // An entry for an add record: status 1, no result, logAction 1.
  explicit actionTableEntry(const ActionInfo_t& record);

  // Traces the entry (the parameters were cut for showing when recorded).
  void printSelf() const;

  char actionOwner[ACTION_OWNER_MAX + 1];
  char actionNode[ACTION_NODE_MAX + 1];
  char actionName[ACTION_NAME_MAX + 1];
  char actionParms[ACTION_PARMS_MAX + 1];     // empty when the action had none
  char actionResults[ACTION_RESULT_MAX + 1];  // empty until the result arrives
  int32_t actionID;
  int32_t actionStatus;
  uint16_t actionType;                        // always 1 in the table
  uint16_t controlField;
  uint16_t logAction;                         // 0: the entry's rows are not sent
  actionTableEntry* next;
  actionTableEntry* prev;
};

class actionTable {
 public:
  // Creates the lock and the record buffer; a buffer that cannot be created
  // is traced and every record is then dropped.
  actionTable();
  // Stops the reporting thread (a row being sent is finished first, at most
  // the hub client library's reply time-out), waits for the online and
  // offline threads, then frees the entries and the buffer.
  ~actionTable();

  actionTable(const actionTable&) = delete;
  actionTable& operator=(const actionTable&) = delete;

  // Dispatcher side. Type 1 puts an add record; other types are ignored.
  // `parms` may be null. Only the part of the texts that may be shown is
  // kept. 0, or nonzero when the buffer could not be used (its lock failed).
  // A dropped record (buffer full, no reporter) is not a failure: 0.
  int addEntry(short actionType, const char* owner, const char* node, const char* name, int32_t actionID,
               const char* parms);
  // Puts a result record; `result` may be null. Return as addEntry.
  int recordActionResults(int32_t actionID, int32_t status, const char* result);
  // Status of the first entry with the ID; 1 when there is none.
  int32_t getActionStatus(int32_t actionID);

  // Each starts one thread (online, reporting, offline); 0, or 1 when the
  // thread cannot be started.
  int doActionOnline();
  int doActionData();
  int doActionOffline();

  // The record buffer.
  int cb_new();
  void cb_delete();
  // Copies the record in without waiting; 0 (also when dropped), nonzero on
  // a lock failure.
  int cb_put_data(const ActionInfo_t& record);
  // Takes the oldest record, waiting while there is none. 0, or nonzero
  // when none was taken (lock failure, table being destroyed).
  int cb_get_data(ActionInfo_t* record);

  // Unlinks and deletes the entry under the lock. 0, or 1 when the entry is
  // not in the table or the lock cannot be taken.
  int removeEntry(actionTableEntry* entry);
  void printList();

  // Records dropped instead of waiting for the reporter.
  unsigned getDroppedRecords() const { return _dropped.load(); }
  // True once the reporting thread has ended.
  bool reporterEnded() const { return _reporterEnded.load(); }
  int32_t getNoOfElements();
  uint32_t getHandle();
  // A copy of the table's source name ("" before the first online).
  void getSourceName(char* buffer, int size);
  short getActionLogging() const { return _actionLogging.load(); }

 private:
  struct oneShot;

  friend int updateActionTable(actionTable* table);
  friend void* actionOnline(void* arg);
  friend void* actionData(void* arg);
  friend void* actionOffline(void* arg);

  // Drops the record that cannot be stored. REQUIRES: buf_lock held (or no
  // buffer).
  void dropRecord(const ActionInfo_t& record, const char* reason);
  int startOneShot(void* (*routine)(void*));
  // Joins the one-shot threads that have finished (all with `all`).
  void reapOneShots(bool all);
  // The reporter's rate check and row for the current entry; false when the
  // reporter must end.
  bool reportCurrent();
  bool sendRow(actionTableEntry* entry);
  // Waits until no online attempt is pending; false when the table is being
  // destroyed.
  bool waitOnlineSettled();
  void goOnline();
  void goOffline();

  actionTableEntry* _head = nullptr;
  actionTableEntry* _current = nullptr;  // reporting thread only
  int32_t _noOfElements = 0;
  uint32_t _handle = 0;                  // under _stateLock
  char _sourceName[ACTION_SOURCE_MAX + 1] = {};  // under _stateLock
  int32_t _requestType = 0;              // reporting thread only
  ActionInfoBuffer_t* _actionInfo = nullptr;
  pthread_mutex_t _lock;                 // the ring
  time_t _lastAddTime = 0;               // reporting thread only
  time_t _lastCheckTime = 0;
  std::atomic<short> _actionLogging{1};  // written by the reporting thread only

  // Thread bookkeeping, online state and shutdown.
  pthread_mutex_t _stateLock;
  pthread_cond_t _stateCond;             // an online attempt has settled
  int _onlinePending = 0;                // under _stateLock
  std::vector<std::unique_ptr<oneShot>> _oneShots;  // dispatcher and destructor only
  pthread_t _dataThread{};
  bool _dataStarted = false;
  std::atomic<bool> _stopping{false};
  std::atomic<bool> _reporterEnded{false};
  std::atomic<unsigned> _dropped{0};
};

// Applies the next record to the table (waits while the buffer is empty):
// 0 the current entry is ready to report, 1 a result for no known entry,
// 2 failure.
int updateActionTable(actionTable* table);

// Thread routines; the argument is internal to the table.
void* actionOnline(void* arg);
void* actionData(void* arg);
void* actionOffline(void* arg);

// Texts of the rows.
const char* actionTypeText(int actionType);
// The status text; `buffer` (at least 40 bytes) holds the text for negative
// statuses.
const char* actionStatusText(int32_t status, char* buffer, int size);
