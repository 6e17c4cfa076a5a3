// The classes of one generated table unit, declared and defined from the
// table's short name (z6appot) and its layout (kZ6APPOTLayout):
//   yz6_<t>_base     derived from qyogx: row size, columns, filter test,
//                    AddData and PrintSelf from the layout;
//   yz6_<t>_agent    derived from the base: the hand-written TakeSample,
//                    TakeSampleConstructor and TakeSampleDestructor;
//   yz6_<t>_manager  derived from TableManager: the request factory, and for
//                    event tables EventArrived and AddDataToEvent;
//   yz6_<t>_register the registration function.
// The header of a unit uses Z6_DECLARE_TABLE or Z6_DECLARE_EVENT_TABLE, its
// source Z6_DEFINE_TABLE or Z6_DEFINE_EVENT_TABLE once, after QTR1_UNIT.
//
// The table's manager pointer is written by the registration function and
// cleared by the manager's destructor, so EventArrived never reaches an
// ended manager; producers read it without a lock.
#pragma once

#include <atomic>
#include <new>

#include "Z6AgentMembers.h"
#include "Z6GeneratedTable.h"

// Declares the base, agent and manager classes of table t and its register function. MANAGER_EXTRA
// is pasted into the manager's public section, so event tables add members there and plain tables
// pass nothing. A macro named Z6_AGENT_MEMBERS_<t> must exist for every t, expanding to the
// agent's private fields. TakeSample, TakeSampleConstructor and TakeSampleDestructor are only
// declared here. Whoever builds the unit must define all three: the hand-written half or the test
// hooks.
#define Z6_DECLARE_CLASSES_(t, MANAGER_EXTRA)                                           \
  class yz6_##t##_base : public qyogx {                                                 \
   public:                                                                              \
    yz6_##t##_base(RequestDetail* detail, ContextInfo* context, TableManager* manager); \
    void PrintSelf() override;                                                          \
    unsigned long NumColumns() override;                                                \
    unsigned long GetColumnInfo(ColumnInfo* info, int index) override;                  \
    ~yz6_##t##_base() override;                                                         \
    int ColumnIsException(char* row, char* name, _IntfOper oper, char* value) override; \
    unsigned long AddData(char* rows, int count) override;                              \
  };                                                                                    \
  class yz6_##t##_agent : public yz6_##t##_base {                                       \
   public:                                                                              \
    yz6_##t##_agent(RequestDetail* detail, ContextInfo* context, TableManager* manager);\
    ~yz6_##t##_agent() override;                                                        \
    unsigned long TakeSample() override;                                                \
                                                                                        \
   private:                                                                             \
    void TakeSampleConstructor();                                                       \
    void TakeSampleDestructor();                                                        \
    Z6_AGENT_MEMBERS_##t                                                                \
  };                                                                                    \
  class yz6_##t##_manager : public TableManager {                                       \
   public:                                                                              \
    yz6_##t##_manager();                                                                \
    ~yz6_##t##_manager() override;                                                      \
    qyogx* CreateRequest(RequestDetail* detail, ContextInfo* context) override;         \
    MANAGER_EXTRA                                                                       \
  };                                                                                    \
  unsigned long yz6_##t##_register();

// EventArrived is static so a producer needs no manager object; it finds the instance through the
// unit's atomic pointer and forwards to AddDataToEvent on it.
#define Z6_EVENT_MANAGER_MEMBERS_                                                       \
  /* Pushes count rows (the caller's, laid end to end) to every open request of */      \
  /* the table; 0 before registration. Any thread. */                                   \
  static unsigned long EventArrived(char* rows, int count);                             \
  unsigned long AddDataToEvent(char* rows, int count);

// For plain tables the empty argument leaves the manager with its constructor, destructor and
// CreateRequest only.
#define Z6_DECLARE_TABLE(t) Z6_DECLARE_CLASSES_(t, )
// A unit declared this way must be defined with Z6_DEFINE_EVENT_TABLE, or EventArrived and
// AddDataToEvent have no bodies.
#define Z6_DECLARE_EVENT_TABLE(t) Z6_DECLARE_CLASSES_(t, Z6_EVENT_MANAGER_MEMBERS_)

// Defines everything the declaration macros declare except the three hand-written agent
// operations. The stamp and the manager pointer sit in an anonymous namespace, so each unit has
// its own. The base takes row size and allocation default from LAYOUT. The agent runs
// TakeSampleConstructor after the base is built and TakeSampleDestructor before it goes. With
// nothrow new, only a failed allocation gives null; an exception from TakeSampleConstructor still
// leaves CreateRequest. The register function stores the manager, or null, before registering. The
// destructor clears the pointer only while it still names this manager.
#define Z6_DEFINE_TABLE(t, LAYOUT, STAMP)                                                 \
  namespace {                                                                             \
  [[maybe_unused]] const char z6_stamp_##t[] = STAMP;                                     \
  std::atomic<yz6_##t##_manager*> z6_manager_##t{nullptr};                                \
  }                                                                                       \
  yz6_##t##_base::yz6_##t##_base(RequestDetail* detail, ContextInfo* context,             \
                                 TableManager* manager)                                   \
      : qyogx(detail, context, manager) {                                                 \
    QTR1_FUNCTION("yz6_" #t "_base");                                                     \
    SetRowSize(LAYOUT.rowSize);                                                           \
    SetAllocationDefault(LAYOUT.allocDefault);                                            \
    QTR1_RETURN_VOID();                                                                   \
  }                                                                                       \
  yz6_##t##_base::~yz6_##t##_base() {}                                                    \
  void yz6_##t##_base::PrintSelf() {                                                      \
    QTR1_FUNCTION("PrintSelf");                                                           \
    z6gen::printSelf(*this, LAYOUT, "yz6_" #t "_base", &qtr1_entry, qtr1_mask);           \
    QTR1_RETURN_VOID();                                                                   \
  }                                                                                       \
  unsigned long yz6_##t##_base::NumColumns() { return LAYOUT.columnCount; }               \
  unsigned long yz6_##t##_base::GetColumnInfo(ColumnInfo* info, int index) {              \
    return z6gen::getColumnInfo(*this, LAYOUT, info, index);                              \
  }                                                                                       \
  int yz6_##t##_base::ColumnIsException(char* row, char* name, _IntfOper oper,            \
                                        char* value) {                                    \
    return z6gen::columnIsException(*this, LAYOUT, row, name, oper, value);               \
  }                                                                                       \
  unsigned long yz6_##t##_base::AddData(char* rows, int count) {                          \
    QTR1_FUNCTION("AddData");                                                             \
    QTR1_RETURN(z6gen::addData(*this, LAYOUT, rows, count, &qtr1_entry, qtr1_mask));      \
  }                                                                                       \
  yz6_##t##_agent::yz6_##t##_agent(RequestDetail* detail, ContextInfo* context,           \
                                   TableManager* manager)                                 \
      : yz6_##t##_base(detail, context, manager) {                                        \
    TakeSampleConstructor();                                                              \
  }                                                                                       \
  yz6_##t##_agent::~yz6_##t##_agent() { TakeSampleDestructor(); }                         \
  yz6_##t##_manager::yz6_##t##_manager() : TableManager("YZ6", LAYOUT.table) {}           \
  yz6_##t##_manager::~yz6_##t##_manager() {                                               \
    yz6_##t##_manager* self = this;                                                       \
    z6_manager_##t.compare_exchange_strong(self, nullptr);                                \
  }                                                                                       \
  qyogx* yz6_##t##_manager::CreateRequest(RequestDetail* detail, ContextInfo* context) {  \
    return new (std::nothrow) yz6_##t##_agent(detail, context, this);                     \
  }                                                                                       \
  unsigned long yz6_##t##_register() {                                                    \
    yz6_##t##_manager* manager = new (std::nothrow) yz6_##t##_manager();                  \
    z6_manager_##t.store(manager);                                                        \
    if (!manager) return OGX_ERR_NO_MEMORY;                                               \
    return TableManager::RegisterWithManager(manager);                                    \
  }

// EventArrived loads the pointer once and uses that manager for the whole call. Before
// registration, or after the manager's destructor cleared the pointer, it gives 0 without touching
// the rows. The 0ul keeps both arms of the conditional unsigned long.
#define Z6_DEFINE_EVENT_TABLE(t, LAYOUT, STAMP)                                          \
  Z6_DEFINE_TABLE(t, LAYOUT, STAMP)                                                      \
  unsigned long yz6_##t##_manager::EventArrived(char* rows, int count) {                 \
    QTR1_FUNCTION("EventArrived");                                                       \
    yz6_##t##_manager* manager = z6_manager_##t.load();                                  \
    QTR1_RETURN(manager ? manager->AddDataToEvent(rows, count) : 0ul);                   \
  }                                                                                      \
  unsigned long yz6_##t##_manager::AddDataToEvent(char* rows, int count) {               \
    return z6gen::addDataToEvent(*this, rows, count);                                    \
  }
