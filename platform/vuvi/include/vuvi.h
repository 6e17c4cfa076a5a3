// Hub client library: the agent's side of the hub's local port.
//
// Every call that talks to the hub sends one request datagram (always under
// 4,096 bytes, the most the hub reads from one datagram) from a UDP socket of
// its own, so that replies, which carry no request identifier, cannot reach
// the wrong caller: each call of a request/reply operation opens and closes
// its own socket, and each data client and each status-wait handle keeps one
// for its life. Replies are accepted only from the hub's address.
//
// The hub's address and port come from YQZA_DCH_ADDR (default: the local
// host name) and YQZA_DCH_PORT (default: product-specification item 21, else
// 1919); a request/reply call waits at most YQZA_DCH_TIMEOUT seconds
// (default 30) for its answer. The settings are read on first use and again
// by DCH_api_init, which start-up calls once the hub is ready (the hub may
// have published the port it chose by then).
//
// All calls are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vuvi_names.h"
#include "yqza.h"

// ---------------------------------------------------------------------------
// Library life
// ---------------------------------------------------------------------------

// (Re-)reads the settings. 0 on success, 1 when the hub's address cannot be
// resolved.
int DCH_api_init();
// Wakes every pending wait (status waits return null, data waits -1),
// withdraws the library's waiters from the hub and forgets every data client
// and status handle. Calls made afterwards read the settings again. 0.
int DCH_api_destroy();

// Debug level of the hub client library, from the setting QF_DEBUG (read
// once; 0 when unset): 1 turns on the registry and list dumps of the hub and
// the agent, 2 also the dumps of received bytes.
int QF_Debug();

// ---------------------------------------------------------------------------
// Data clients (agent side)
// ---------------------------------------------------------------------------

// Status of the definition and name-list calls: below 1 is success.
enum : short {
  DC_STATUS_OK = 0,
  DC_STATUS_FAILED = 1,   // bad arguments, socket or send failure, bad reply
  DC_STATUS_TIMEOUT = 5,  // the hub did not answer within YQZA_DCH_TIMEOUT
};

// Provider status events (request 0x2070). The handle is 0 on failure. From
// the first call on the hub sends the current status of every source and then
// every change.
typedef unsigned long DCstatusHandle;
DCstatusHandle dc_waitForDPStatusInitialize();
// Blocks until the next event and returns it as text: application, group,
// source, host address, host information ("NULL" if none) and the request
// type in decimal (4117 online, 4133 offline), separated by ",". The text
// belongs to the library and stays valid until the calling thread's next
// call. Null on failure
// (unknown handle, the library was shut down, socket failure).
char* dc_waitForDPStatus(DCstatusHandle handle);

// Definition texts of an application (requests 0x2040, 0x2050, 0x2044). On
// success *text is a NUL-terminated copy that the caller releases with free,
// and *length its length without the terminator. `applName` may be null for
// dc_getApplications (all applications). `reserved` must be 0.
short dc_getApplications(int* length, char** text, const char* applName, int reserved);
short dc_getApplAttributes(int* length, char** text, const char* applName, int reserved);
short dc_getApplHelp(int* length, char** text, const char* applName, int reserved);

// Asks the hub to send the agent's application name list to the providers
// (request 0x204C); a null or empty source name addresses every provider
// that waits for it. The hub sends no reply: 0 means sent.
short dc_sendApplNameList(const char* sourceName = nullptr);

// A client that receives the provider data records of one attribute group
// (request 0x2060). Opaque; never dereferenced by callers. Null on failure.
typedef struct DCdataClient DCdataClient;
DCdataClient* dc_waitOnDataInitialize(const char* applName, const char* attrGroup);
// Waits for the next record and copies it, with its 4-byte length prefix,
// into `buffer` of `size` bytes. 0: a record is there; -1: the wait was
// cancelled (dc_waitOnDataCancel, DCH_api_destroy); 1: failure (unknown
// client, a record larger than `size`, socket failure). One thread waits on
// a client at a time.
int dc_waitOnData(DCdataClient* client, char* buffer, int size);
// Makes the pending wait of the client, or its next one, return -1 at once.
// 0, or 1 for an unknown client.
int dc_waitOnDataCancel(DCdataClient* client);
// Withdraws the client's waiter from the hub and releases the client. 0, or
// 1 for an unknown client.
int dc_waitOnDataDestroy(DCdataClient* client);

// Submits a take-action (request 0x2080). `parms` may be null. The hub sends
// no reply: 0 means sent, 1 that the request could not be built or sent.
int dc_provideAction(short actionType, const char* owner, const char* node,
                     const char* subnode, const char* actionName, int actionID,
                     short utf8, const char* parms);

// Parks a framework request at the hub until a provider's report has arrived
// (request 0x20A0). `rowSource` travels as a 32-bit identifier (below). The
// hub sends no reply: 0 means sent.
int dc_deferReportRequest(void* rowSource, int actionID, int32_t requestTime,
                          const char* applKey, const char* tableName, const char* sourceName);

// Row-source objects cross the hub port as identifiers of 4 bytes, since an
// address does not fit. dc_deferReportRequest records the object under a new
// identifier; the hub takes it back once with DCH_objectFromWire, which
// forgets the identifier (null when it is unknown or was taken already).
uint32_t DCH_objectToWire(void* object);
void* DCH_objectFromWire(uint32_t id);

// ---------------------------------------------------------------------------
// Providers
// ---------------------------------------------------------------------------

// Results of the dp_* calls. The status out-parameter carries the hub's
// status when it answered, DP_STATUS_TIMEOUT when it did not, and -1 when no
// request was sent.
enum : int {
  DP_OK = 0,
  DP_REFUSED = 1,   // the hub answered with a status other than 0
  DP_FAILED = 2,    // bad arguments, socket or send failure, unreadable reply
  DP_TIMEOUT = 3,   // no answer within YQZA_DCH_TIMEOUT
};
enum : int { DP_STATUS_TIMEOUT = 5 };

// Brings a source of an attribute group online (request 0x1015); *handle is
// the group's handle on success, 0 otherwise. A null or empty source name
// lets the hub choose one.
int dp_online(int* status, unsigned int* handle, const char* applName, const char* attrGroup,
              const char* sourceName);

// Appends one attribute value to a row under construction. *row is null for
// a new row: the library then allocates it (malloc) and *fill counts its
// bytes. `length` is the value's length in bytes; 0 for a text means its
// string length. Integer letters (A, C, G, S) take values of 2 or 4 bytes in
// host order. On failure the row is released and *row set to null.
int dp_formatData(int* status, char** row, int* fill, const char* attrName, const void* value,
                  int length, char typeLetter);

// Sends the row as the group's values (request 0x1030) and waits for the
// hub's status. The row is consumed: released and *row set to null whatever
// the result. `rowCount` is 1; `reserved` must be 0.
int dp_actionData(int* status, unsigned int handle, short controlField, char** row, int rowCount,
                  int reserved);

// Takes the source of a handle offline (request 0x1025).
int dp_offline(int* status, unsigned int handle);
