// A table of the form the class generator produces (base, agent, manager,
// registration, static EventArrived), with hooks that let tests see which
// thread calls what and whether the manager's lock was free at the time.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ygw.h"

// Row of TOY.TOYTAB: originnode 32, name 16, count int4 at 48, level int2 at 52.
struct ToyRow {
  char originnode[32];
  char name[16];
  int32_t count;
  int16_t level;
} __attribute__((packed));
static_assert(sizeof(ToyRow) == 54, "row layout");
static_assert(offsetof(ToyRow, count) == 48 && offsetof(ToyRow, level) == 52, "offsets");

inline ToyRow makeToyRow(const char* origin, const char* name, int count, short level) {
  ToyRow r;
  memset(&r, ' ', sizeof r);
  memcpy(r.originnode, origin, strnlen(origin, 32));
  memcpy(r.name, name, strnlen(name, 16));
  r.count = count;
  r.level = level;
  return r;
}

// What the toy saw; reset by each test.
struct ToyProbe {
  std::mutex mu;
  std::vector<ToyRow> sampleRows;  // rows TakeSample offers
  bool deferFirst = false;         // first TakeSample calls DeferSample
  int samples = 0;
  std::vector<std::thread::id> sampleThreads;
  bool lockHeldDuringCall = false; // the manager's lock was held by a framework thread
  int constructed = 0, destroyed = 0;
  std::function<void()> onSample;  // runs inside TakeSample
  std::atomic<int> insertFailAt{-1};  // InsertRow fails for this row index
  std::atomic<int> insertCalls{0};
  std::vector<std::future<void>> lockChecks;  // joined by reset()
  void reset();
};
ToyProbe& toyProbe();

static const char toy_toytab_stamp[] = "@(#) OGX: TOY.TOYTAB, version: 0001 on 01/01/26 00:00:00";

class toy_toytab_manager;

class toy_toytab_base : public qyogx {
 public:
  toy_toytab_base(RequestDetail* d, ContextInfo* c, TableManager* m) : qyogx(d, c, m) {
    SetRowSize(54);
    SetAllocationDefault(5);
  }
  void PrintSelf() override {}
  unsigned long NumColumns() override { return 3; }  // the last index
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override {
    static const ColumnInfo columns[] = {
        {"originnode", 0, 32, OGX_COLUMN_TEXT},
        {"name", 32, 16, OGX_COLUMN_TEXT},
        {"count", 48, 4, OGX_COLUMN_INT4},
        {"level", 52, 2, OGX_COLUMN_INT2},
    };
    if (column < 0 || static_cast<unsigned long>(column) > NumColumns()) return 0x21060007;
    *info = columns[column];
    return 0;
  }
  ~toy_toytab_base() override {}
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
    if (strcmp(column, "ORIGINNODE") == 0) return IsException(oper, row + 0, value, 32);
    if (strcmp(column, "NAME") == 0) return IsException(oper, row + 32, value, 16);
    if (strcmp(column, "COUNT") == 0) {
      int32_t v;
      memcpy(&v, row + 48, 4);
      return IsException(oper, static_cast<long>(v), value);
    }
    if (strcmp(column, "LEVEL") == 0) {
      int16_t v;
      memcpy(&v, row + 52, 2);
      return IsException(oper, v, value);
    }
    return 0;
  }
  unsigned long InsertRow(char* row) override {
    int call = toyProbe().insertCalls++;
    if (call == toyProbe().insertFailAt) return 77;
    return qyogx::InsertRow(row);
  }
  unsigned long AddData(char* rows, int n) override {
    unsigned long rc = 0;
    for (int i = 0; i < n; i++) {
      if (rc != 0) break;
      char* row = rows + i * DataSize();
      if (CheckForException(row)) rc = InsertRow(row);
    }
    return rc;
  }
};

class toy_toytab_agent : public toy_toytab_base {
 public:
  toy_toytab_agent(RequestDetail* d, ContextInfo* c, TableManager* m);
  ~toy_toytab_agent() override;
  unsigned long TakeSample() override;

 private:
  TableManager* _mgr;
};

class toy_toytab_manager : public TableManager {
 public:
  toy_toytab_manager() : TableManager("TOY", "TOYTAB") {}
  qyogx* CreateRequest(RequestDetail* d, ContextInfo* c) override;
  static unsigned long EventArrived(char* rows, int n);
  unsigned long AddDataToEvent(char* rows, int n);
};

unsigned long toy_toytab_register();
toy_toytab_manager* toyManager();

// A table whose NumColumns is the count and whose GetColumnInfo answers the
// count itself with success and an untouched record.
class toy_counted_agent : public qyogx {
 public:
  using qyogx::qyogx;
  unsigned long TakeSample() override { return 0; }
  unsigned long NumColumns() override { return 2; }
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override {
    if (column < 0 || static_cast<unsigned long>(column) > NumColumns()) return 0x21060007;
    if (column == 0) *info = {"originnode", 0, 32, OGX_COLUMN_TEXT};
    if (column == 1) *info = {"severity", 32, 4, OGX_COLUMN_INT4};
    return 0;
  }
};
class toy_counted_manager : public TableManager {
 public:
  toy_counted_manager() : TableManager("TOY", "COUNTED") {}
  qyogx* CreateRequest(RequestDetail* d, ContextInfo* c) override {
    return new toy_counted_agent(d, c, this);
  }
};
