/*
 * Runs the hub's request dispatcher. The socket constructor builds a server endpoint and a reply
 * endpoint, then starts a joinable dispatcher thread. That thread loops in processRequest, taking
 * messages from the server endpoint's queue and handing each to processMessage. processMessage
 * first acts on control messages the endpoint queued itself: readiness, disconnect and resend.
 * Otherwise it reads the request-type field, finds the entry in dispatchTable, checks that the
 * requester may make the change, runs the handler, traces the outcome and replies as the entry
 * says. The loop ends on shutdown or after DCH_MAX_ERRORS errors, unless YQZA_IGNORE_DCH_ERRORS is
 * set.
 */
#include "DCHserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "actionText.h"
#include "agentSettings.h"
#include "dchProcess.h"
#include "ipcLPC.h"
#include "ipcSock.h"
#include "qtr1.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Count of get and parse errors at which processRequest stops its loop.
enum { DCH_MAX_ERRORS = 100 };

// Whether the `length` bytes at `buffer` begin with the `textLength`
// characters of `text` (a control message).
bool startsWith(const char* buffer, int length, const char* text, int textLength) {
  // The length test comes first, so memcmp never reads past the bytes received; a 3-byte message
  // never matches a longer control text.
  return length >= textLength && memcmp(buffer, text, static_cast<size_t>(textLength)) == 0;
}

// Only the low 16 bits of the current time survive the shift. The result is made non-negative:
// 0x80010000 becomes 0x7FFF0000, and INT32_MIN, which cannot be negated, becomes INT32_MAX.
const int32_t handleBase = [] {
  const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(time(nullptr)) << 16);
  return shifted == INT32_MIN ? INT32_MAX : (shifted < 0 ? -shifted : shifted);
}();

// Adapter for the handlers that take only the message.
template <int (DCHserver::*Handler)(int, char*)>
int callPlain(DCHserver& hub, char* message, int length, uint32_t*) {
  // The out value is left untouched, so the reply for these entries never carries a handle.
  return (hub.*Handler)(length, message);
}

int callOnline(DCHserver& hub, char* message, int length, uint32_t* out) {
  // The handle the handler writes to *out is what a StatusAndHandle reply sends on success.
  return hub.dp_online(length, message, hub.getClientName(), out);
}
int callGetAppl(DCHserver& hub, char* message, int length, uint32_t*) {
  // The null outputs and zero counts here and in the next four adapters go with entries whose
  // reply is None, so those handlers answer the peer themselves.
  return hub.dc_getApplications(length, message, nullptr, nullptr, 0, 0);
}
int callGetApplHelp(DCHserver& hub, char* message, int length, uint32_t*) {
  return hub.dc_getApplHelp(length, message, nullptr, nullptr, 0, 0);
}
int callGetAttrInfo(DCHserver& hub, char* message, int length, uint32_t*) {
  return hub.dc_getApplAttributes(length, message, nullptr, nullptr, 0, 0);
}
int callWaitOnData(DCHserver& hub, char* message, int length, uint32_t*) {
  return hub.dc_waitOnData(length, message, 0, nullptr, 0, 0);
}
int callWaitForDPStatus(DCHserver& hub, char* message, int length, uint32_t*) {
  return hub.dc_waitForDPStatus(length, message, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
}
int callWaitForActionResults(DCHserver& hub, char* message, int length, uint32_t* out) {
  // Starts at 1, so if the handler never writes it, the ActionStatus reply carries 1.
  int32_t status = 1;
  const int rc = hub.dc_waitForActionResults(length, message, &status);
  *out = static_cast<uint32_t>(status);
  return rc;
}

// Every request type the dispatcher accepts.
const dchDispatchEntry dispatchTable[] = {
    {DCH_dp_register, "DP Registration", dchReply::Status, true, callPlain<&DCHserver::dp_register>},
    {DCH_dp_online, "DP Online", dchReply::StatusAndHandle, true, callOnline},
    {DCH_dp_unregister, "DP Unregistration", dchReply::Status, true, callPlain<&DCHserver::dp_unregister>},
    {DCH_dp_offline, "DP Offline", dchReply::StatusAfterPause, true, callPlain<&DCHserver::dp_offline>},
    {DCH_dp_data, "DP Data", dchReply::Status, true, callPlain<&DCHserver::dp_data>},
    {DCH_dp_waitForAction, "DP WaitForAction", dchReply::Status, true, callPlain<&DCHserver::dp_waitForAction>},
    {DCH_dp_provideActionResults, "DP ProvideActionResults", dchReply::StatusAfterPause, true,
     callPlain<&DCHserver::dp_provideActionResults>},
    {DCH_dp_redriveReportRequest, "DP RedriveReportRequest", dchReply::Status, true,
     callPlain<&DCHserver::dp_redriveReportRequest>},
    {DCH_dp_setDemandReportOption, "DP SetDemandReportOption", dchReply::None, true,
     callPlain<&DCHserver::dp_setDemandReportOption>},
    {DCH_dp_clearPriorData, "DP ClearPriorData", dchReply::Status, true, callPlain<&DCHserver::dp_clearPriorData>},
    {DCH_dp_getApplNameList, "DP GetApplNameList", dchReply::None, true, callPlain<&DCHserver::dp_getApplNameList>},
    {DCH_dc_sendApplNameList, "DC SendApplNameList", dchReply::None, true, callPlain<&DCHserver::dp_getApplNameList>},
    {DCH_dc_cancel, "DC Cancel", dchReply::None, false, callPlain<&DCHserver::dc_cancel>},
    {DCH_dc_getAppl, "DC GetApplications", dchReply::None, false, callGetAppl},
    {DCH_dc_getApplHelp, "DC GetApplHelp", dchReply::None, false, callGetApplHelp},
    {DCH_dc_getAttrInfo, "DC GetApplAttributes", dchReply::None, false, callGetAttrInfo},
    {DCH_dc_waitOnData, "DC WaitOnData", dchReply::None, false, callWaitOnData},
    {DCH_dc_waitForDPStatus, "DC WaitForDPStatus", dchReply::None, false, callWaitForDPStatus},
    {DCH_dc_provideAction, "DCprovideAction", dchReply::None, true, callPlain<&DCHserver::dc_provideAction>},
    {DCH_dc_waitForActionResults, "DC WaitForActionResults", dchReply::ActionStatus, true, callWaitForActionResults},
    {DCH_dc_deferReportRequest, "DC DeferReportRequest", dchReply::None, true,
     callPlain<&DCHserver::dc_deferReportRequest>},
};

// Whether the dispatcher keeps going past the error limit
// (YQZA_IGNORE_DCH_ERRORS beginning with Y or y).
bool ignoresErrors() {
  const char* text = QKV1_GetEnv("YQZA_IGNORE_DCH_ERRORS", 0);
  // Only the first character counts: "yes", "Y" and "y2" all enable it, while an unset variable
  // does not.
  return text && (text[0] == 'Y' || text[0] == 'y');
}

// Whether a handler's status counts as a failure in the outcome trace.
bool isFailure(uint16_t type, int status) {
  // Some handlers return non-zero codes that are not failures; for example, a positive status from
  // DC DeferReportRequest is traced as success.
  switch (type) {
    case DCH_dp_getApplNameList:
    case DCH_dc_sendApplNameList:
      return status != 0 && status != DCH_STATUS_NOTHING_TO_DO;
    case DCH_dc_provideAction:
      return status != 0 && status != DCH_STATUS_NO_ACTION_WAITER && status != DCH_STATUS_NOTHING_TO_DO;
    case DCH_dc_deferReportRequest:
      return status < 0;
    default:
      return status != 0;
  }
}

}  // namespace

// Fixed once at static initialisation, so it has the same value for the life of the process.
int32_t dchHandleBase() { return handleBase; }

const dchDispatchEntry* dchFindDispatchEntry(uint16_t requestType) {
  // Linear search in table order, returning the first match. DCH_dc_sendApplNameList shares the
  // dp_getApplNameList handler, and an unknown type gives null, which processMessage reports as
  // UnknownType.
  for (const dchDispatchEntry& e : dispatchTable)
    if (e.requestType == requestType) return &e;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

void DCHserver::initializeMembers() {
  QTR1_FUNCTION("DCHserver::DCHserver");
  _ready = 0;
  _actionOnline = 0;
  _actionDataStarted = 0;
  _buckets = new applSpaceList;
  _lastWaiter = nullptr;
  // The wait list is given the address of _lastWaiter, so it can update that field as waiters come
  // and go.
  _waitList = new DCwaitingList(&_lastWaiter);

  const char* maxAppl = QKV1_GetEnv("YQZA_MAX_APPLICATIONS", 0);
  // atoi gives 0 for text that is not a number, and nothing here checks the result.
  _maxApplications = maxAppl ? atoi(maxAppl) : 64;
  // Bounded per source: records are copies of at most the values buffer.
  if (const char* v = QKV1_GetEnv("YQZA_DCH_KEPT_ROWS", 0)) {
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    // Accepts only a whole decimal string from 1 to 65536; "12x", "0" and "" are refused and leave
    // the default.
    if (end != v && *end == '\0' && n >= 1 && n <= 65536) {
      _keptRowsLimit = static_cast<int>(n);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: YQZA_DCH_KEPT_ROWS value <%s> is out of range.  Default %d is in effect.", v,
                    _keptRowsLimit);
    }
  }
  const int valuesSize = getMaxValuesBufSize();
  // A failed or zero-sized allocation is only traced, and _valuesBuf stays null.
  _valuesBuf = valuesSize > 0 ? static_cast<char*>(calloc(1, static_cast<size_t>(valuesSize))) : nullptr;
  if (!_valuesBuf) QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for _valuesBuf array", valuesSize);
  QTR1_RETURN_VOID();
}

// Both constructors call this after initializeMembers and before any message can be processed.
void DCHserver::initializeLocks() {
  QKV1_InitializeLock(&_hubLock);
  YQZ0_InitializeMutex(&_readyLock);
  YQZ0_InitializeCondVar(&_readyCond);
  memset(_ipcClientAddr, 0, sizeof _ipcClientAddr);
  memset(_ipcClientName, 0, sizeof _ipcClientName);
}

DCHserver::DCHserver(dchAgentRegistry* agent) : _agent(agent) {
  QTR1_FUNCTION("DCHserver::DCHserver");
  initializeMembers();

  // Maps a requester to a local user through its IPv4 address and socket. Addresses shorter than
  // sockaddr_in are refused, and the memcpy avoids reading a possibly misaligned buffer in place.
  _peerUser = [this](const dchMessageOrigin& from, uid_t* uid) {
    if (!from.address || from.addressLength < static_cast<int>(sizeof(sockaddr_in))) return false;
    sockaddr_in peer;
    memcpy(&peer, from.address, sizeof peer);
    return _peerUsers.userOf(peer, from.connectedSockFD, ipcSock::envPortNo(), uid);
  };
  _ipcType = YQZA_GetIPCtype();
  if (_ipcType == 1) {
    // Type 2 makes this the receiving server endpoint, while replies go out through a separate
    // type-1 client endpoint, which is also the first reply target.
    _ipcSrv = new ipcSock(DCH_SERVICE_SERVER, 0, 0);
    _replyTransport = new ipcSock(DCH_SERVICE_CLIENT, 1, 0);
    _ipcClient = _replyTransport;
  } else if (_ipcType == 2) {
    // The LPC transport carries nothing: the hub would never see its
    // readiness message and start-up would wait without end.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: IPC type 2 (LPC) cannot carry hub requests; set YQZA_DCH_IPCTYPE to 1.  Exiting...");
    dchFatalExit(true);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized IPC type %d.  Exiting...", _ipcType);
    dchFatalExit(true);
  }
  // Either endpoint reporting an error above 0 ends the process; the trace shows the server's
  // error first.
  if (_ipcSrv->getError() > 0 || _replyTransport->getError() > 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH Manager cannot continue. IPC initialization failed <%d>",
                  _ipcSrv->getError() > 0 ? _ipcSrv->getError() : _replyTransport->getError());
    dchFatalExit(true);
  }

  // Must come before the dispatcher starts, because that thread uses _readyLock, _hubLock and the
  // requester fields.
  initializeLocks();

  // Joinable, so that destruction can wait for the dispatcher to let go.
  if (YQZ0_CreateThread(process_request, this, 0, &_dispatcher) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: process_request thread failed creation. Cannot continue.");
    dchFatalExit(true);
  }
  // Lets the destructor join only a thread that really exists.
  _dispatcherStarted = true;
  QTR1_RETURN_VOID();
}

// Builds a hub with no endpoints and no dispatcher thread; callers feed processMessage directly.
// Every requester is taken to be this process's effective user, and sendStatus returns -1 until a
// message has set _ipcClient.
DCHserver::DCHserver(dchNoTransport, dchAgentRegistry* agent) : _agent(agent) {
  QTR1_FUNCTION("DCHserver::DCHserver");
  initializeMembers();
  // Requesters are described by socket addresses, as with the socket
  // transport; what is handed to processMessage comes from this process.
  _ipcType = 1;
  _peerUser = [](const dchMessageOrigin&, uid_t* uid) {
    *uid = geteuid();
    return true;
  };
  initializeLocks();
  // Read here because processRequest, which reads it otherwise, never runs on this hub.
  _ignoreErrors = ignoresErrors();
  QTR1_RETURN_VOID();
}

DCHserver::~DCHserver() {
  QTR1_FUNCTION("DCHserver::~DCHserver");
  // Order matters here. _stopping is set first, and the queue shutdown wakes a dispatcher blocked
  // in ipc_get_data, which then sees _stopping and leaves. The join then ensures nothing below is
  // freed while that thread still uses it.
  _stopping = true;
  if (_ipcSrv) _ipcSrv->ipc_shutdown();
  if (_dispatcherStarted) pthread_join(_dispatcher, nullptr);
  _dispatcherStarted = false;

  int rc = pthread_mutex_destroy(&_readyLock);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_mutex_destroy failed. rc=%d errno=%d", rc, errno);
  } else if ((rc = pthread_cond_destroy(&_readyCond)) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_destroy failed. rc=%d errno=%d", rc, errno);
  }
  free(_valuesBuf);
  _valuesBuf = nullptr;
  delete _waitList;
  _waitList = nullptr;
  delete _buckets;
  _buckets = nullptr;
  delete _ipcSrv;  // stops the server thread, closes its sockets
  _ipcSrv = nullptr;
  delete _replyTransport;
  _replyTransport = nullptr;
  _ipcClient = nullptr;
  QKV1_DestroyLock(&_hubLock);
  QTR1_RETURN_VOID();
}

short DCHserver::isReady() {
  // The acquire load pairs with the release store made when the readiness message arrives.
  return __atomic_load_n(&_ready, __ATOMIC_ACQUIRE);
}

// Returns 0 once ready, ETIMEDOUT otherwise, or EINVAL if the lock cannot be taken; a timeout
// below 1 ms waits without limit.
int DCHserver::waitForReady(int timeoutMs) {
  if (YQZA_GetLock(&_readyLock, this) != 0) return EINVAL;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  // Builds an absolute CLOCK_REALTIME deadline. For 2500 ms at 10.9 s, this adds 2 s and 0.5 s,
  // giving 13.4 s after the carry.
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc = 0;
  // The loop absorbs spurious wakeups and rechecks _ready under the lock.
  while (!_ready) {
    rc = timeoutMs < 1 ? pthread_cond_wait(&_readyCond, &_readyLock)
                            : pthread_cond_timedwait(&_readyCond, &_readyLock, &deadline);
    if (rc == ETIMEDOUT) break;
  }
  rc = _ready ? 0 : ETIMEDOUT;
  YQZA_ReleaseLock(&_readyLock, this);
  return rc;
}

void* process_request(void* hub) {
  auto* self = static_cast<DCHserver*>(hub);
  // _hubLock is held for the dispatcher's whole life and released only when processRequest
  // returns.
  QKV1_GetLock(&self->_hubLock);
  self->processRequest();
  QKV1_ReleaseLock(&self->_hubLock);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------

int DCHserver::processRequest() {
  QTR1_FUNCTION("DCHserver::processRequest");
  _ignoreErrors = ignoresErrors();
  _errorCount = 0;
  _lastStatus = 0;
  char* buffer = nullptr;
  int bufferSize = 0;
  char address[sizeof _ipcClientAddr] = {};
  char name[sizeof _ipcClientName] = {};
  dchMessageOrigin from;
  from.address = address;
  from.clientName = name;

  while (!errorLimitReached()) {
    // Cleared each round, so a shorter name never keeps the tail of the previous one.
    memset(name, 0, sizeof name);
    const int length = _ipcSrv->ipc_get_data(&buffer, &bufferSize, address, &from.addressLength, name,
                                             &from.connectedSockFD, &from.control);
    // After ipc_shutdown, the -1 from ipc_get_data is not processed.
    if (_stopping) break;
    if (_ipcSrv->getError() > 0) {
      // Wraps to 1 instead of overflowing; the same rule applies to every increment of
      // _errorCount.
      _errorCount = _errorCount == INT_MAX ? 1 : _errorCount + 1;
      QTR1_TRACE_IF(QTR1_ERROR, "Error occurred in ipc_get_data function, error count: %d", _errorCount);
    }
    // Nothing was taken, for example after a failed get.
    if (length < 0) continue;
    processMessage(buffer, length, from, *_replyTransport);
    // Only peer messages on a connection are reported back. Control messages and datagrams, whose
    // socket is 0, are not.
    if (!from.control && from.connectedSockFD > 0) _ipcSrv->callDone(from.connectedSockFD, _callRegistered);
  }
  // Traced only when the loop ended at the error limit rather than on shutdown.
  if (!_stopping)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCHserver cannot continue. Maximum of %d errors reached.", DCH_MAX_ERRORS);
  // The buffer is owned here; ipc_get_data grows it and reuses it across rounds.
  free(buffer);
  QTR1_RETURN(0);
}

bool DCHserver::errorLimitReached() const { return _errorCount >= DCH_MAX_ERRORS && !_ignoreErrors; }

dchProcessed DCHserver::processMessage(char* buffer, int length, const dchMessageOrigin& from,
                                       dchReplyEndpoint& replies) {
  QTR1_FUNCTION("DCHserver::processMessage");
  // The requester, as the queue hands it over: the bytes of the address
  // beyond its length stay as they were.
  const int addressLength = from.addressLength < 0 ? 0
                            : from.addressLength > static_cast<int>(sizeof _ipcClientAddr)
                                ? static_cast<int>(sizeof _ipcClientAddr)
                                : from.addressLength;
  if (from.address && addressLength > 0) memcpy(_ipcClientAddr, from.address, static_cast<size_t>(addressLength));
  _ipcClientAddrLen = addressLength;
  memset(_ipcClientName, 0, sizeof _ipcClientName);
  if (from.clientName) {
    strncpy(_ipcClientName, from.clientName, sizeof _ipcClientName - 1);
  } else {
    // A null name becomes blanks, the same rule the queue applies, and the last byte stays NUL.
    memset(_ipcClientName, ' ', sizeof _ipcClientName - 1);
  }
  _connectedSockFD = from.connectedSockFD;
  // The requester is recorded before the drop check, so later sendStatus calls reply to the
  // message being handled. _callRegistered is reset for each message.
  _ipcClient = &replies;
  _callRegistered = false;
  if (length < 0 || (length > 0 && !buffer)) QTR1_RETURN(dchProcessed::Dropped);
  _ipcClient->setClientAddr(_ipcClientAddr, _ipcClientAddrLen);

  // Control messages count only when the server endpoint queued them; a
  // datagram that merely starts with the same text is a (bad) request.
  if (from.control) {
    if (startsWith(buffer, length, DCH_DISCONNECT, DCH_CONTROL_LENGTH(DCH_DISCONNECT))) {
      processDisconnect(_connectedSockFD);
      QTR1_RETURN(dchProcessed::Control);
    }
    if (startsWith(buffer, length, DCH_SERVER_READY, DCH_CONTROL_LENGTH(DCH_SERVER_READY))) {
      if (YQZA_GetLock(&_readyLock, this) == 0) {
        // Stored and broadcast under _readyLock, so a waiter cannot miss the wakeup between its
        // check of _ready and its wait.
        __atomic_store_n(&_ready, 1, __ATOMIC_RELEASE);
        const int rc = pthread_cond_broadcast(&_readyCond);
        if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_signal failed. rc=%d errno=%d", rc, errno);
        YQZA_ReleaseLock(&_readyLock, this);
      }
      QTR1_RETURN(dchProcessed::Control);
    }
    if (startsWith(buffer, length, DCH_RESEND, DCH_CONTROL_LENGTH(DCH_RESEND))) {
      // Kept in _lastStatus, so the next malformed message is traced only as a warning.
      _lastStatus = DCH_STATUS_RESEND;
      sendStatus(DCH_STATUS_RESEND, 0);
      QTR1_RETURN(dchProcessed::Control);
    }
  }

  // A request: fields are read only within the bytes received and the
  // length the message announces, whichever is shorter.
  const uint32_t totalLen = length >= 4 ? YQZ0_MessageLength(buffer) : 0;
  // Parsing stops at the shorter of the two lengths. If the header says 200 bytes but 120 arrived,
  // fields are read only within the 120.
  const uint32_t usable = totalLen < static_cast<uint32_t>(length) ? totalLen : static_cast<uint32_t>(length);
  char* pos = buffer + 4;
  char* value = nullptr;
  int valueLength = 0;
  const uint16_t dataType =
      usable > 4 ? YQZ0_ExtractDataField(&pos, &value, &valueLength, buffer + usable) : 0;
  // The first field must be the request type with a 2-byte value; anything else is dropped and
  // counted as an error.
  if (dataType != DCH_requestType || valueLength != 2) {
    if (_lastStatus == DCH_STATUS_RESEND) {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: Buffer expansion stage. Message ignored.");
    } else if (_ignoreErrors && _errorCount > DCH_MAX_ERRORS) {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: ignoring invalid DCH_requestType per YQZA_IGNORE_DCH_ERRORS=Y");
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_requestType missing, dataType: %d", dataType);
      // At most the first 100 bytes are dumped.
      if (qtr1_mask & QTR1_ERROR) dumpUnlessSecret(buffer, length < 100 ? length : 100);
    }
    // Counted even when the trace was suppressed, so malformed requests move the dispatcher toward
    // its error limit.
    _errorCount = _errorCount == INT_MAX ? 1 : _errorCount + 1;
    QTR1_RETURN(dchProcessed::Dropped);
  }
  const uint16_t requestType = static_cast<uint16_t>(YQZ0_FieldInt16(value));
  if (qtr1_mask & QTR1_FLOW) {
    // The trace reads the address as IPv4 whatever its length.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(_ipcClientAddr);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof dotted);
    QTR1_Printf(&qtr1_entry, "Request from <%s> address <%s:%d>", _ipcClientName, dotted, ntohs(sin->sin_port));
    QTR1_Printf(&qtr1_entry, "totalLen <%u> dataType <%x> requestType <%x>", totalLen, dataType, requestType);
  }
  if (qtr1_mask & QTR1_HEXDUMP) dumpUnlessSecret(buffer, length);

  const dchDispatchEntry* entry = dchFindDispatchEntry(requestType);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid DCHserver requestType %d", requestType);
    QTR1_RETURN(dchProcessed::UnknownType);
  }
  uint32_t out = 0;
  std::string registering;
  uid_t requester = 0;
  // Decides permission and may fill in the application name being registered and the requester's
  // user id.
  const bool allowed = requesterMayChange(requestType, buffer, length, from, &registering, &requester);
  // A refused request is not run and gets status -1.
  const int status = allowed ? entry->call(*this, buffer, length, &out) : -1;
  // A handler that answers for itself is not run: the refusal is answered
  // here, so that the peer does not wait for it.
  if (!allowed && entry->reply == dchReply::None) sendStatus(status, 0);
  // Also after a registration that failed half-way: what it left belongs
  // to its registrant, who may try again.
  if (allowed && !registering.empty()) {
    applSpaceEntry* registered = _buckets->searchApplSpaceNames(registering.c_str());
    uid_t owner;
    // The owner is set only when getOwnerUser returns false, so an existing owner is kept.
    if (registered && !registered->getOwnerUser(&owner)) registered->setOwnerUser(requester);
  }
  // Entries whose keepsStatus is false, such as the DC queries, leave _lastStatus as it was, so a
  // pending RESEND survives them.
  if (entry->keepsStatus) _lastStatus = status;
  // Read by processRequest for callDone. A registration counts at any status of 0 or more, while
  // going online counts only at 0.
  _callRegistered = allowed && ((requestType == DCH_dp_register && status >= 0) ||
                                (requestType == DCH_dp_online && status == 0));

  const bool failed = isFailure(requestType, status);
  if (requestType == DCH_dp_online) {
    if (failed) QTR1_TRACE_IF(QTR1_ERROR, "DP Online Failed. Sending status %d, handle %u", status, out);
    else QTR1_TRACE_IF(QTR1_FLOW, "DP Online successful. Handle=%u", out);
  } else if (requestType == DCH_dp_register) {
    if (failed) QTR1_TRACE_IF(QTR1_FLOW, "DP Registration completed. Sending status %d", status);
    else QTR1_TRACE_IF(QTR1_FLOW, "DP Registration successful.");
  } else if (failed) {
    // DP Data failures are traced only at flow level.
    const unsigned bits = requestType == DCH_dp_data ? QTR1_FLOW : QTR1_ERROR;
    if (entry->reply == dchReply::None) QTR1_TRACE_IF(bits, "%s failed. Status %d", entry->name, status);
    else QTR1_TRACE_IF(bits, "%s Failed. Sending status %d", entry->name, status);
  } else if (status == DCH_STATUS_NOTHING_TO_DO &&
             (requestType == DCH_dp_getApplNameList || requestType == DCH_dc_sendApplNameList)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: %s: the application name list is empty.", entry->name);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "%s successful.", entry->name);
  }

  switch (entry->reply) {
    case dchReply::Status:
      sendStatus(status, 0);
      break;
    case dchReply::StatusAndHandle:
      // The handle is sent only on success; sendStatus leaves out the handle field when it is 0.
      sendStatus(status, status == 0 ? out : 0);
      break;
    case dchReply::StatusAfterPause:
      // After a successful call and only when _replyPause is set, the thread yields and waits
      // about 10 ms before replying.
      if (status == 0 && _replyPause) {
        sched_yield();
        usleep(10 * 1000);
      }
      sendStatus(status, 0);
      break;
    case dchReply::ActionStatus:
      QTR1_TRACE_IF(QTR1_FLOW, "Action results status %d", static_cast<int32_t>(out));
      // Replies with the status the handler wrote through the adapter's out value.
      sendStatus(static_cast<int32_t>(out), 0);
      break;
    case dchReply::None:
      break;
  }
  QTR1_RETURN(dchProcessed::Request);
}

void DCHserver::processDisconnect(int sock) {
  QTR1_FUNCTION("DCHserver::processDisconnect");
  // Cleanup runs from the source's state to the transports. The socket goes back to the server
  // endpoint last, so its descriptor cannot be reused while anything here still refers to it.
  if (sock > 0) {
    _buckets->sendOffline(this, sock);
    _buckets->deregisterDP(this, sock);
    _waitList->cleanupEntries(sock);
    _peerUsers.forget(sock);
    if (_replyTransport) _replyTransport->connectionClosed(sock);
    if (_ipcSrv) _ipcSrv->releaseConnection(sock);
  }
  QTR1_RETURN_VOID();
}

// Replies to the requester of the message being processed, on its connected socket when set;
// returns the bytes sent or -1.
int DCHserver::sendStatus(int32_t status, uint32_t handle) {
  QTR1_FUNCTION("DCHserver::sendStatus");
  // Two 4-byte fields: a small buffer, zeroed on every reply.
  char message[64] = {};
  char* pos = message + 4;
  pos += YQZ0_FormatDataField(message, pos, DCH_status, &status, 0, 0);
  // A zero handle is left out, so the reply then has only the status field.
  if (handle != 0) pos += YQZ0_FormatDataField(message, pos, DCH_handle, &handle, 0, 0);
  // The total is read back from the length at the start of the message.
  const int total = static_cast<int>(YQZ0_MessageLength(message));
  if (!_ipcClient) QTR1_RETURN(-1);  // no message processed yet on a hub without transport
  _ipcClient->setClientAddr(_ipcClientAddr, _ipcClientAddrLen);
  const int sent = _ipcClient->ipcWrite(message, total, _connectedSockFD);
  QTR1_RETURN(sent);
}
