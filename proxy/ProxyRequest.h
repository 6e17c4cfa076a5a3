// A proxy request: one request for the rows of a table (or of a situation on
// a table) that the proxy distributes to its target nodes, one per-node
// request (RequestImp.h) per target node. Subnodes are reached through their
// thru-node: one per-node request on the thru-node whose subnode list names
// them, restarted when the list changes.
//
// Lifetime: a proxy request is known by its resource handle (class
// "ProxyRequest", no owner). Its creator holds the first use; Destroy
// retires the targets and the handle, and DropHandle gives the use back, so
// the object is deleted at the last drop (each target holds a use of it, so
// that tasks still running on a target can report to it). Its owner is code outside this
// system (tests play it): it sets the table, targets, instructions and
// predicates, then starts and stops the request.
//
// Locking: the target list is a LinkedList with its own lock; per-node
// requests report their state changes to Update from the request manager's
// workers and the proxy's listener threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "LinkedList.h"

class DataHandler;
class DSTable;
class OGX_NCS_Thresholds;
class RegBind;
class RequestImp;

enum : int32_t {
  PROXYREQ_SAMPLE_ROUTINE = 1,
  PROXYREQ_SAMPLE_DEMAND = 3,
};

// Column functions a request uses.
enum : uint32_t {
  PROXYREQ_SEARCH = 1,
  PROXYREQ_CHANGE = 2,
};

// Results beside 0.
enum : int {
  PROXYREQ_REFUSED = 1,
  PROXYREQ_NOT_FOUND = 2,
  PROXYREQ_IGNORED = 3,
};

enum : size_t {
  PROXYREQ_APPL_FIELD = 12,
  PROXYREQ_TABLE_FIELD = 12,
  PROXYREQ_SITUATION_FIELD = 34,
  PROXYREQ_DATE_FIELD = 17,
};

class ProxyRequest {
 public:
  /// The class set-up, once per process: resource class, default predicate,
  /// request thread count (0 gives 10, above 100 gives 100), the request
  /// manager, the default data handler and the persist-scan pool.
  static void Initialize();
  /// Tells the persist-scan pool it is done and, once its workers have
  /// ended, deletes it (later persist scans get 0x21020008); 0. REQUIRES:
  /// no persist scan is being queued at the same time.
  static int Shutdown();
  /// The request thread count the class set-up chose.
  static int RequestThreads();

  ProxyRequest();
  /// With demand 1 the sample type is 3; other values are ignored (traced).
  explicit ProxyRequest(int demand);
  ProxyRequest(const ProxyRequest&) = delete;
  ProxyRequest& operator=(const ProxyRequest&) = delete;

  /// Removes and retires every target, then its own handle.
  virtual void Destroy();
  /// Starts every target when Verify passes: 0, or 1 when it does not.
  virtual int Start();
  /// Starts the node's target, adding it first when needed: 0, or
  /// AddTarget's status.
  virtual int StartNode(const char* node);
  /// Replaces the node's target by a new one (its subnode list kept) and
  /// starts it: 0, 1 no memory, 2 no target and not for all nodes.
  virtual int Restart_node(const char* node);
  /// Replaces `request` by a new one for its node and starts it as a
  /// persist request with `value`: 0 and the new one (with a use for the
  /// caller) and its handle, or 1/2.
  virtual int RestartPersist(RequestImp* request, RequestImp** out, uint32_t* handle,
                             int32_t value);
  /// Like StartNode, as a persist start: 0 and the target's handle, or 1.
  virtual int StartPersistNode(const char* node, uint32_t* handle);
  /// Cuts the subnode out of the thru-node target's list: 0, or 2.
  virtual int RemoveSubnode(const char* subnode, const char* thrunode);
  /// Stops the node's target: 0, or 2 without one.
  virtual int StopNode(const char* node);
  /// Stops every target; 0.
  virtual int Stop();
  /// Stops and removes the node's target, or takes a subnode out of its
  /// thru-node's target (restarted, or stopped and removed when its list is
  /// empty): 0, the stop's status, or 2.
  virtual int StopAndRemoveNode(const char* node);
  /// Starts a node added while the request runs: 0 (also when ignored as a
  /// duplicate), 1 refused, or 0x21020002.
  virtual int StartNewNode(const char* node);
  /// The instruction text for `request` (malloc storage with `extra` spare
  /// bytes, the caller frees it), or null when there is nothing to send.
  virtual char* BuildInstructionsForNode(RequestImp* request, uint32_t extra);
  virtual void PrintSelf();
  /// A target changed to `status`: start failures and stop reasons become
  /// the public error.
  virtual void Update(int32_t status, RequestImp* request);

  /// The proxy request of a handle with a use held, or null; DropHandle
  /// gives a use back (the creator's too).
  static ProxyRequest* UseHandle(uint32_t handle);
  void DropHandle();

  /// 0, 2 for a name that is not registered, or the list's status.
  int AddTarget(const char* name);
  /// 0 when the request may go to the node, 1 when not.
  int FilterTarget(RegBind* binding, const char* subnodeList);
  /// The predicate to send to the node (never null).
  OGX_NCS_Thresholds* GetPredicates(RegBind* binding);
  void AddInstructions(const char* text);
  /// 0, or 1 (traced) without a table description, table name or targets.
  int Verify();
  /// 0, or 1 (masks unchanged) when either of the first two characters is
  /// not an affinity digit.
  int SetReqVersions(const char* text);
  bool IsSupportedVersion(const char* affinity);
  bool IsVersioningRequired() const { return _versionMasks[0] != 0 || _versionMasks[1] != 0; }

  // What the owner sets.
  void SetApplication(const char* application);
  void SetTable(const char* table);
  void SetSituation(const char* situation);
  void SetInterval(int32_t milliseconds) { _interval = milliseconds; }
  /// Takes the description (null: none).
  void SetTableDescription(DSTable* table);
  void SetColumnFunctions(uint32_t functions) { _columnFunctions = functions; }
  /// Each takes its predicate (null: none).
  void SetTextPredicate(OGX_NCS_Thresholds* p);
  void SetFilterPredicate(OGX_NCS_Thresholds* p);
  void SetAlternateFilterPredicate(OGX_NCS_Thresholds* p);

  uint32_t Handle() const { return _handle; }
  const char* Application() const { return _application; }
  const char* Table() const { return _table; }
  const char* Situation() const { return _situation; }
  int32_t SampleType() const { return _sampleType; }
  int32_t Interval() const { return _interval; }
  const char* Instructions() const { return _instructions; }
  DSTable* TableDescription() const { return _tableDescription; }
  DataHandler* dataHandler() const { return _dataHandler; }
  int32_t PublicError() const { return _publicError.load(); }
  bool AllNodes() const { return _allNodes != 0; }
  int BadTargets() const { return _badTargets; }
  int TargetCount();
  /// The target of `node` with a use for the caller (BaseDrop), or null.
  RequestImp* UseTarget(const char* node);
  /// Every target, each with a use for the caller, in target order.
  std::vector<RequestImp*> UseTargets();

  /// Reads the targets' rows in target order, from the target of
  /// `startNode` on (null: the first). Copies the next row into `buffer`
  /// (cut to `size`) and gives its row size, or 0 at the end; `international`
  /// tells whether the row came from an internationalised node.
  class RowReader {
   public:
    RowReader(ProxyRequest* request, const char* startNode);
    uint32_t Next(char* buffer, uint32_t size, bool* international);

   private:
    std::vector<uint32_t> _targets;  // proxy handles
    size_t _target = 0;
    uint32_t _row = 0;
    ProxyRequest* _request;
  };

 protected:
  virtual ~ProxyRequest();

 private:
  friend void deleteProxyRequest(void*);
  void Init();
  /// Appends a new target for `node` (a thru-node's gets `list`): 0, 1, 2
  /// or 0x21020002.
  int addNewTarget(const char* node, char* list, uint32_t length, time_t updated,
                   RequestImp** made);
  /// Removes, retires and drops a target.
  void removeTarget(RequestImp* target);

  DataHandler* _dataHandler = nullptr;
  LinkedList _targets;
  char _application[PROXYREQ_APPL_FIELD] = {};
  char _table[PROXYREQ_TABLE_FIELD] = {};
  int32_t _sampleType = PROXYREQ_SAMPLE_ROUTINE;
  int32_t _interval = 0;
  char _situation[PROXYREQ_SITUATION_FIELD] = {};
  char* _instructions = nullptr;
  DSTable* _tableDescription = nullptr;
  int16_t _allNodes = 0;
  int16_t _badTargets = 0;
  uint32_t _columnFunctions = 0;
  OGX_NCS_Thresholds* _textPredicate = nullptr;
  OGX_NCS_Thresholds* _filterPredicate = nullptr;
  OGX_NCS_Thresholds* _alternateFilterPredicate = nullptr;
  uint32_t _handle = 0;
  std::atomic<int32_t> _publicError{0};  // written by the targets' threads
  uint8_t _versionMasks[2] = {0, 0};
  char _lastDate[PROXYREQ_DATE_FIELD] = {};
};

// The request thread count for a YPZNMTHR value: 0 (or less) gives 10,
// above 100 gives 100 (traced at error level).
int ProxyRequestThreadCount(int asked);

// The affinity digit's value (0 to 63), or -1 for a character that is none.
int ProxyAffinityDigit(char c);

// Registers the console command "ypz": 0, or the registry's status.
int YPZ_RegisterConsoleCommand();
// The command's handler.
int YPZ_ConsoleCommand(const char* text);
