// The data-collection hub: owns the transport endpoints and runs the
// dispatcher, the one thread on which every request is processed.
//
// Construction binds nothing itself: the server endpoint's thread binds the
// hub port and queues "IPC-SERVER_READY" first; waitForReady (or the ready
// lock and condition) tells start-up when the dispatcher has seen it.
//
// DCHserver's methods by file: construction, the dispatcher and its table
// in DCHserver.cpp; provider requests (dp_register .. dp_offline) in
// DCHserverProviderRequests.cpp; data-client requests (dc_get*, dc_wait*,
// dc_cancel) in DCHserverDataClientRequests.cpp; take-action requests in
// DCHserverActionRequests.cpp; demand reports, prior data and the name list
// in DCHserverDemandReports.cpp.
#pragma once

#include <pthread.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DCHipc.h"
#include "actionTable.h"
#include "DCwaitingList.h"
#include "applSpaceList.h"
#include "dchPeerUsers.h"
#include "dchReplyEndpoint.h"
#include "demandReportOptions.h"
#include "qkv1.h"

class DCHserver;
class dchAgentRegistry;
class ipcSock;

// Tag of the constructor that builds a hub without transport or dispatcher.
// dp_data status: the keyed group already keeps its limit of rows for a
// data client that does not wait yet; the row was not stored.
enum : int32_t { DCH_STATUS_ROWS_KEPT_FULL = 10 };

struct dchNoTransport {};

// What processMessage made of a message.
enum class dchProcessed {
  Control,      // a control message of the server endpoint
  Dropped,      // no request type in its first field: counted as an error
  UnknownType,  // a request type the hub does not know: traced only
  Request,      // handed to its handler
};

// How the dispatcher answers after a handler returned.
enum class dchReply {
  Status,           // status reply, no handle
  StatusAndHandle,  // status and handle; the handle is dropped unless the status is 0
  StatusAfterPause, // status; on success a 10 ms pause first
  ActionStatus,     // the action's status (handler out-value) in field 17
  None,             // the handler answers itself
};

// One row of the dispatch table. `call` runs the handler on the message of
// `length` received bytes; `out` receives the handle or the action status.
struct dchDispatchEntry {
  uint16_t requestType;
  const char* name;  // for the outcome traces
  dchReply reply;
  bool keepsStatus;  // the result becomes the dispatcher's last status
  int (*call)(DCHserver& hub, char* message, int length, uint32_t* out);
};

// The row of a request type, or null for a type the hub refuses.
const dchDispatchEntry* dchFindDispatchEntry(uint16_t requestType);

// Process-wide base of attribute-group handles: |time(0) << 16| as a signed
// 32-bit value, fixed when the program starts.
int32_t dchHandleBase();

class DCHserver {
 public:
  // Builds the endpoints and starts the dispatcher; ends the process when
  // that is impossible (unknown or unusable IPC type, endpoint failure).
  // `agent` (not owned, may be null) must outlive the hub.
  explicit DCHserver(dchAgentRegistry* agent = nullptr);
  // A hub without endpoints and without a dispatcher thread: messages reach
  // it only through processMessage (tests, the fuzzer). Nothing is bound.
  explicit DCHserver(dchNoTransport, dchAgentRegistry* agent = nullptr);
  // Stops the dispatcher and server threads, then frees the members.
  ~DCHserver();

  DCHserver(const DCHserver&) = delete;
  DCHserver& operator=(const DCHserver&) = delete;

  short isReady();
  pthread_mutex_t* getReadyLock() { return &_readyLock; }
  pthread_cond_t* getReadyCond() { return &_readyCond; }
  DCHipc* getIpcSrv() { return _ipcSrv; }
  // The reply endpoint of the message being processed (the transport's
  // client endpoint in the running hub).
  dchReplyEndpoint* getIpcClient() { return _ipcClient; }
  // Waits until the dispatcher has handled "IPC-SERVER_READY", looping over
  // spurious wake-ups. `timeoutMs` below 1 waits without limit.
  // 0 when ready, ETIMEDOUT otherwise.
  int waitForReady(int timeoutMs);

  // The dispatcher loop: takes each message from the server endpoint's queue
  // and hands it to processMessage with the transport's reply endpoint;
  // returns when the error limit is reached or the hub is being destroyed.
  // REQUIRES: _hubLock held (process_request).
  int processRequest();
  // Handles one message of `length` bytes as the dispatcher does: control
  // messages (only when `from.control`), the envelope check, the request
  // type and its handler, and the dispatcher's reply. Every reply and
  // notification goes to `replies`, which must outlive the call. Fields are
  // read only within `length` bytes and the length the message announces.
  // `from` becomes the current requester. REQUIRES: _hubLock held by the
  // calling thread (see dispatchLock); no other thread processes messages.
  dchProcessed processMessage(char* message, int length, const dchMessageOrigin& from, dchReplyEndpoint& replies);
  // Whether the dispatcher stops at the error limit (it does unless
  // YQZA_IGNORE_DCH_ERRORS begins with Y or y), and the errors counted.
  bool errorLimitReached() const;
  int getErrorCount() const { return _errorCount; }
  // Skips the 10 ms pause before the reply to a successful offline or
  // action result (tests and the fuzzer; peers do not depend on it).
  void setReplyPause(bool on) { _replyPause = on; }

  // Tells the local user behind the origin of a message; false when it
  // cannot be known. The hub with transport reads it from the peer's
  // socket; a hub without transport takes every message as its own
  // process's. Tests replace it to play other users.
  using peerUserResolver = std::function<bool(const dchMessageOrigin& from, uid_t* uid)>;
  void setPeerUserResolver(peerUserResolver resolver) { _peerUser = std::move(resolver); }

  // Holds _hubLock for processMessage on a hub built with dchNoTransport
  // (a running dispatcher holds it for its whole life).
  class dispatchLock {
   public:
    explicit dispatchLock(DCHserver& hub) : _hub(hub) { QKV1_GetLock(&_hub._hubLock); }
    ~dispatchLock() { QKV1_ReleaseLock(&_hub._hubLock); }
    dispatchLock(const dispatchLock&) = delete;
    dispatchLock& operator=(const dispatchLock&) = delete;

   private:
    DCHserver& _hub;
  };

  // Forgets everything tied to a closed TCP connection, then gives the
  // connection back to the server endpoint. Dispatcher thread only.
  void processDisconnect(int sock);
  // Status reply to the current requester. Dispatcher thread only.
  int sendStatus(int32_t status, uint32_t handle);

  // Provider requests; `messageLength` is the number of bytes received.
  int dp_register(int messageLength, char* message);
  int dp_unregister(int messageLength, char* message);
  // `defaultSource` names the source when the request has none; *handle is
  // the new group's handle, 0 on failure.
  int dp_online(int messageLength, char* message, const char* defaultSource, uint32_t* handle);
  int dp_data(int messageLength, char* message);
  int dp_offline(int messageLength, char* message);

  // Data-client requests. With a message (request mode, from the
  // dispatcher) the other arguments are unused; without one (answer mode,
  // from hub code) they name what to send and the waiter to send it to.
  // None sends a status reply.
  int dc_getApplications(int messageLength, char* message, const char* applName, const void* clientAddr,
                         int32_t clientAddrLen, int32_t connectedSockFD);
  int dc_getApplAttributes(int messageLength, char* message, const char* applName, const void* clientAddr,
                           int32_t clientAddrLen, int32_t connectedSockFD);
  int dc_getApplHelp(int messageLength, char* message, const char* applName, const void* clientAddr,
                     int32_t clientAddrLen, int32_t connectedSockFD);
  int dc_waitOnData(int messageLength, char* message, uint32_t handle, const void* clientAddr,
                    int32_t clientAddrLen, int32_t connectedSockFD);
  int dc_waitForDPStatus(int messageLength, char* message, const char* applName, const char* attrGroup,
                         const char* sourceName, const char* hostAddr, const char* hostInfo, int16_t requestType,
                         const void* clientAddr, int32_t clientAddrLen, int32_t connectedSockFD);
  int dc_cancel(int messageLength, char* message);

  // Take-action requests. dc_provideAction sends nothing back;
  // dc_waitForActionResults hands the action's status for the reply out in
  // *actionStatus.
  int dp_waitForAction(int messageLength, char* message);
  int dp_provideActionResults(int messageLength, char* message);
  int dc_provideAction(int messageLength, char* message);
  int dc_waitForActionResults(int messageLength, char* message, int32_t* actionStatus);

  // Demand reports, prior data and the name list. dc_deferReportRequest
  // and dp_getApplNameList (also for 0x204C) send no status reply;
  // dp_setDemandReportOption sends its own, after the results message.
  int dc_deferReportRequest(int messageLength, char* message);
  int dp_redriveReportRequest(int messageLength, char* message);
  int dp_setDemandReportOption(int messageLength, char* message);
  int dp_clearPriorData(int messageLength, char* message);
  int dp_getApplNameList(int messageLength, char* message);

  // The request being processed (dispatcher thread only).
  int32_t getMaxApplications() const { return _maxApplications; }
  const char* getClientName() const { return _ipcClientName; }
  int getConnectedSockFD() const { return _connectedSockFD; }
  char* getValuesBuf() { return _valuesBuf; }
  applSpaceList* getBuckets() { return _buckets; }
  DCwaitingList* getWaitList() { return _waitList; }
  actionTable* getActionList() { return _actionList.get(); }
  DCwaitingListEntry* getLastWaiter() const { return _lastWaiter; }
  // Rows a keyed group keeps per source while no data client waits for it
  // (YQZA_DCH_KEPT_ROWS).
  int getKeptRowsLimit() const { return _keptRowsLimit; }
  int32_t getIpcType() const { return _ipcType; }
  // The agent's registries, or null when the hub runs without an agent.
  dchAgentRegistry* getAgentRegistry() const { return _agent; }

  friend void* process_request(void* hub);

 private:
  // Sends a definition text (answer of 0x2040, 0x2050, 0x2044) as field 18.
  int sendInfoText(const char* text, const void* clientAddr, int32_t clientAddrLen, int32_t connectedSockFD,
                   const char* sentTrace);
  // The shared request and answer modes of the two sized definition answers.
  int definitionRequest(int messageLength, char* message, int16_t waiterType, const char* applName,
                        const void* clientAddr, int32_t clientAddrLen, int32_t connectedSockFD);

  // Sends a new data waiter (the current requester) what the groups of
  // that application and group name kept while no client waited: every
  // kept row of a keyed group in order, else the current values of a group
  // whose last values were not sent. Online sources only.
  void sendKeptRecords(const char* applName, const char* attrGroup);

  // Whether the current requester may make this request: one that changes
  // an application or its groups (registering, online, data, offline,
  // unregister, clearing rows, the demand-report option, redriving a report)
  // comes from root or from the local user that registered every application
  // it reaches: each one sharing the application key of the name or handle
  // it gives. Clearing rows or setting the option for a name nobody
  // registered is refused. A refusal is traced once. *registering names the
  // application of a registration, whose owner the requester becomes.
  bool requesterMayChange(uint16_t requestType, char* message, int length, const dchMessageOrigin& from,
                          std::string* registering, uid_t* requester);

  // The registries and the values buffer, then the locks and the current
  // requester: the construction steps before and after the endpoints.
  void initializeMembers();
  void initializeLocks();

  // Not owned; null without an agent.
  dchAgentRegistry* const _agent;
  applSpaceList* _buckets = nullptr;
  DCHipc* _ipcSrv = nullptr;
  // Owned: the transport's client endpoint (null without transport).
  ipcSock* _replyTransport = nullptr;
  // Not owned: where the replies of the message being processed go.
  dchReplyEndpoint* _ipcClient = nullptr;
  DCwaitingList* _waitList = nullptr;
  // Not owned: an entry of _waitList, cleared by the list when it leaves.
  DCwaitingListEntry* _lastWaiter = nullptr;
  // Owned; its reporting threads reach the hub only through its port.
  std::unique_ptr<actionTable> _actionList = std::make_unique<actionTable>();
  // Demand-report options waiting for their registry entries.
  demandReportOptions _demandOptions;
  int32_t _ipcClientAddrLen = 0;
  char _ipcClientAddr[256] = {};
  int32_t _ipcType = 0;
  char _ipcClientName[256] = {};
  int32_t _connectedSockFD = 0;
  // The users behind peers, kept per connection (dispatcher thread only).
  dchPeerUsers _peerUsers;
  // The request just processed registered an application or brought a
  // source online (its connection keeps its slot).
  bool _callRegistered = false;
  peerUserResolver _peerUser;
  QKV1_Lock _hubLock;
  short _ready = 0;
  short _actionOnline = 0;
  short _actionDataStarted = 0;
  char* _valuesBuf = nullptr;
  int32_t _maxApplications = 64;
  int _keptRowsLimit = 256;
  pthread_mutex_t _readyLock;
  pthread_cond_t _readyCond;

  // Dispatcher state carried from one message to the next.
  bool _ignoreErrors = false;
  int _errorCount = 0;
  int _lastStatus = 0;
  bool _replyPause = true;

  pthread_t _dispatcher{};
  bool _dispatcherStarted = false;
  std::atomic<bool> _stopping{false};
};

// The dispatcher thread's routine: runs processRequest under _hubLock.
void* process_request(void* hub);
