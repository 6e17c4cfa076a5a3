// The request engine: one parsed client request becomes SQL against one
// hub, runs over the hub's SQL path and comes back as XML rows. Persisted
// requests stay in the engine's list under a numeric handle until fetched
// again or expired.
//
// Lock order: the engine mutex, then a request's completion mutex, then the
// wake-up record's mutex; the request list's own lock only inside list
// operations. A hub's cache mutex is taken inside cache operations only.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "DS_SQLRequest.h"
#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"
#include "WSQL_Table.h"
#include "WebLinkedList.h"

enum : uint32_t {
  OPT_QY_METHOD = 0x80000000u,
  OPT_ALL_NODES = 0x20000000u,
  OPT_SUBSELECT = 0x10000000u,
  OPT_INPUT_MARKERS = 0x800000u,
  OPT_RAW_OVERRIDES = 0x800u,
  REQ_ASYNC = 0x200000u,
  SQL_SELECT = 0x8000000u,
  SQL_INSERT = 0x4000000u,
  SQL_DELETE = 0x2000000u,
  SQL_UPDATE = 0x1000000u,
  REQ_PERSIST = 0x80000000u,
  REQ_ACTIVE = 0x40000000u,
  REQ_TERMWAIT = 0x800u,
  REQ_WAITING = 0x100u,
  // methods
  METHOD_QY_GET = 0x8000000u,
  METHOD_QY_WTO = 0x2000000u,
  METHOD_UPDATE_TYPES = 0xf0e00000u,
  METHOD_ACTION_GIVEN = 0x1000000u,
  // elements
  ELEMENT_OBJECT_NAME = 0x2000u,
  ELEMENT_PERSIST = 0x10000u,
};

enum : int { WSQL_SQL_SIZE = 8096, WSQL_STATUS_CANCELLED = 1009 };

struct WSQL_Parma {
  const char* name;
  const char* value;
};
struct WSQL_Filter {
  const char* column;
  const char* op;
  const char* value;
  uint8_t isAttribute;
};
struct WSQL_Data {
  const char* name;
  const char* op;
  const char* value;
};

// The parsed request record; zeroed by the caller before parsing.
struct WSQL_RequestParms {
  const char* name;
  int32_t interval;
  const char* target;
  int32_t parmaCount;
  WSQL_Parma parma[10];
  int32_t filterCount;
  WSQL_Filter filters[20];
  WSQL_Data data[10];
  uint8_t parseResults;
  int16_t history;
  uint32_t options;
  uint32_t methods;
  uint32_t elements;
  uint32_t columnCount;
  const char* columns[200];
  int32_t rowCount;
  int32_t valueCount;
  int32_t dataCount;
  const char* values[200];
  char userid[16];
  char password[16];
  char clientHost[16];
  const char* sql;
  uint8_t viewMatched;
  uint8_t columnsAreAttributes;
  const char* thrunode;
  const char* subSql;
  const char* handle;
  const char* hubAlias;
  const char* situation;
  const char* expire;
};

// A deep copy of a parsed record: the record and every text it points at.
class WSQL_ParmsCopy {
 public:
  explicit WSQL_ParmsCopy(const WSQL_RequestParms& from);
  WSQL_RequestParms* get() { return &_parms; }

 private:
  // Most of the record's slots are empty: they cost no call.
  const char* keep(const char* text) { return text != nullptr ? keepText(text) : nullptr; }
  const char* keepText(const char* text);
  WSQL_RequestParms _parms;
  std::deque<std::string> _texts;  // grows without moving the texts kept
};

struct SignalRecord {
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  int32_t status;
  int32_t signalled;
};

class WSQL_Request {
 public:
  // Engine start and stop (server start and stop).
  static int initialize();
  static int terminate();
  // Cancels (1009) every asynchronous request waiting for its completion, so
  // that its serving thread ends; the stop calls it before it waits for
  // those threads.
  static void cancelWaiting();
  // One expiry scan, as the expiry thread runs it every 60 seconds (seam).
  static void scanExpiredRequests();
  // The expiry interval in seconds (YSZ_REQUEST_EXPIRY, default 3600).
  static int expiryInterval();
  // A persisted, idle request of `hub` with the handle `handle` and the same
  // 16-character credentials as `parms`, now active for `http`; or none.
  static WSQL_Request* locateRequest(uint32_t handle, WSQL_Hub* hub, const WSQL_RequestParms* parms,
                                     WSQL_HttpRequest* http);

  WSQL_Request(WSQL_Hub* hub, WSQL_HttpRequest* http);
  virtual ~WSQL_Request();
  WSQL_Request(const WSQL_Request&) = delete;
  WSQL_Request& operator=(const WSQL_Request&) = delete;

  // Marks the request initialised when it returns (whatever its result).
  int InitReq(WSQL_RequestParms* parms, const char* action);
  // Auxiliary request of the hub cache: the SQL as given, a select.
  int InitializeAuxReq(const char* sqlText);
  int Start();
  int Fetch(const char* action, int flag = 0);
  int Process(const char*) { return 0; }
  int WriteResponse();
  // Hub-cache rows: kind 0 templates, 1 managed objects, 2 nodes (the "V"
  // row's node into `buffer` of `length` characters). A new list or none.
  websvc::LinkedList* GetResults(int kind, char* buffer = nullptr, int length = 0);
  int Done(int status);
  int buildInput(const WSQL_RequestParms* parms);
  static WSQL_Table* CreateHistoricalTable(WSQL_Table* table);
  int verifyUser();
  static void Exit(int status, void* request);

  // A resume replaces the stored record with the resuming call's copy.
  void adoptParms(const WSQL_RequestParms& parms);

  int buildSQL();
  int buildInsertSQL();
  int buildUpdateSQL();
  int buildDeleteSQL();
  static const char* mapOperator(const char* word);

  bool isPersisted() const { return (state & REQ_PERSIST) != 0; }
  bool isActive() const { return (state & REQ_ACTIVE) != 0; }
  bool isExpired(long now) const { return now >= _expiry; }
  // Clears REQ_ACTIVE under the engine mutex, which the expiry scan holds.
  void release();
  uint32_t getFlags() const { return flags; }
  uint32_t getHandle() const { return handle; }
  const char* getSQL() const { return sql; }
  WSQL_Table* getTable() const { return table; }
  DS_SQLSelect* getSelect() const { return select; }
  WSQL_Hub* getHub() const { return hub; }
  void setExpiry();

  // Results to XML.
  void cacheAttributes(std::vector<WSQL_Column*>& columns, YHB_Descriptor* row);
  void writeRow(YHB_Descriptor* row, std::vector<WSQL_Column*>& columns);
  int writeResultColumn(const char* text, int length);
  int buildEventsXML();
  static int32_t binaryToInt(const unsigned char* data, int length);

 protected:
  int validName(const char* name, bool table);
  int writeRows(const char* action, bool formInsert);
  void traceText(char* out, size_t size) const;
  int initRequest(WSQL_RequestParms* parms, const char* action);
  // REQUIRES: engine mutex. Takes the request off the list and its alias.
  void unlinkLocked();
  // Whether InitReq has returned: table, credentials, flags and the
  // completion record are written before (by the serving thread) and only
  // read after, so the expiry scan and terminate look at them only then.
  bool initialised() const { return _initialised.load(std::memory_order_acquire); }

  char sql[WSQL_SQL_SIZE];
  WSQL_Table* table = nullptr;
  DS_SQLSelect* select = nullptr;
  DS_SQLSelect* subSelect = nullptr;
  uint8_t parseResults = 0;
  uint8_t ownsTable = 0;
  uint32_t flags = 0;
  WSQL_Hub* hub;
  char* credentials = nullptr;
  WSQL_RequestParms* parms = nullptr;
  uint32_t handle = 0;
  // Read by the expiry scan while the serving thread fetches: atomic.
  std::atomic<int32_t> _expiry{0};
  WSQL_HttpRequest* httpRequest;
  std::atomic<uint32_t> state{0};
  std::atomic<bool> _initialised{false};
  bool _unlinked = false;  // guarded by the engine mutex
  char userid[16] = {};
  char password[16] = {};
  char clientHost[16] = {};
  YHB_Completion notify;
  SignalRecord completion;
  bool completionReady = false;
  WSQL_ParmsCopy* ownParms = nullptr;
  std::string auxSql;
  std::string thruText;  // the thru-node the select builder found
};
