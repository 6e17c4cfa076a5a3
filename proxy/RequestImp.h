// Per-node request implementations: one per target node of a proxy request
// (ProxyRequest.h). RPC_Request carries the request to an agent registered
// over RPC (agent operations 0, 1 and 2); NoRegistrationRequest stands in for
// a node that is not registered and fails its starts.
//
// Lifetime: a request is known by its resource handle (class "RequestImp",
// owned by its proxy request's handle), and holds a use of its owner's
// handle until it is deleted. Its creator holds the first use;
// tasks and the proxy's manager routines take one through UseRequestImp and
// give it back with BaseDrop. The owner retires it with BaseDestroy and drops
// its use; the object is deleted at its last drop, never while a use is held.
//
// Locking: each request has a recursive lock from a class-wide pool of 20;
// its state, flags, subnode list and rows change only under it. A request's
// lock may be taken inside the request manager's mutex, never the reverse.
#pragma once

#include <cstdint>
#include <ctime>

#include "RegBind.h"
#include "RowBuffer.h"

class ProxyRequest;
class QYOGX_RecursiveLock;

// States of a per-node request.
enum : int32_t {
  REQIMP_START_QUEUED = 1,
  REQIMP_STOP_QUEUED = 2,
  REQIMP_STARTED = 3,
  REQIMP_START_FAILED = 4,
  REQIMP_STOPPED = 5,
  REQIMP_STOP_FAILED = 6,
  REQIMP_ROWS_ARRIVED = 7,
  REQIMP_DESTROYING = 8,
  REQIMP_PERSIST_START = 9,
  REQIMP_PERSIST_STARTED = 10,
  REQIMP_PERSIST_START_FAILED = 11,
};

// Flags of a per-node request.
enum : uint32_t {
  REQIMP_FLAG_START_QUEUED = 0x80000000u,
  REQIMP_FLAG_START_CANCELLED = 0x40000000u,
  REQIMP_FLAG_PERSIST = 0x20000000u,
  REQIMP_FLAG_INTERNATIONAL = 0x10000000u,
};

enum : uint32_t {
  YPZ_NO_RETRIES = 0x210102be,
  YPZ_NOT_REGISTERED = 0x210102bf,
  YPZ_FILTER_REFUSED = 0x210102c4,
  YPZ_START_CANCELLED = 0x210102c6,
  YPZ_NO_MEMORY = 0x21020002,
  YPZ_BINDING_INACTIVE = 0x21020003,
};

enum : uint32_t {
  REQIMP_NODE_FIELD = 128,
  REQIMP_SUBNODE_LIST_STEP = 640,  // the subnode list grows by this many bytes
};

class RequestImp {
 public:
  RequestImp(uint32_t ownerHandle, const char* node, ProxyRequest* owner);
  RequestImp(const RequestImp&) = delete;
  RequestImp& operator=(const RequestImp&) = delete;

  /// The node's binding (not counted for the caller), or null.
  virtual RegBind* binding() const = 0;
  virtual int communicationFailure() const = 0;
  virtual time_t bindUsed() const = 0;
  /// Queue a start (stop) task for this request on the request manager.
  virtual void Start();
  virtual void Restart();
  virtual void Started();
  virtual void StartPersist();
  virtual void StartedPersist(int32_t value);
  virtual void Stop();
  virtual void Restop();
  virtual void Stopped(int32_t reason);
  virtual time_t timeout() const { return _timeout; }
  /// Whether `now` (the current time when 0) has reached the timeout.
  virtual bool expired(time_t now);
  /// Hands `rows` (new[] storage, taken over) to the owner's data handler.
  virtual void DataArrived(char* rows, uint32_t rowSize, uint32_t rowCount);
  virtual void PrintSelf();
  virtual ~RequestImp();
  virtual void startFailed(uint32_t status);
  virtual void stopFailed(uint32_t status);
  virtual void startPersistFailed(uint32_t status);
  virtual uint32_t requestStart() = 0;
  virtual uint32_t requestStop() = 0;
  virtual void resetRetries() = 0;

  /// Retires the resource handle (under the lock).
  void BaseDestroy();
  /// Appends "name," to the subnode list unless it is there (traced).
  void AppendSubnodeList(const char* name);
  /// Takes over a subnode list (malloc storage of `length` bytes).
  void AdoptSubnodeList(char* list, uint32_t length, time_t updated);
  /// A malloc copy of the subnode list and its buffer length, or null.
  char* CopySubnodeList(uint32_t* length) const;
  /// True when the list holds "name,".
  bool IsSubnode(const char* name) const;
  /// Cuts "name," out of the list; true when it was there.
  bool RemoveSubnodeName(const char* name);
  /// True when the list names a subnode.
  bool HasSubnodes() const;
  /// 0 when `binding` is given, else 1 (traced, with a dump).
  int CheckRegBind(RegBind* binding);
  /// 0x210102c1 when the binding went inactive while the agent still sends.
  uint32_t checkForStaleBinding();
  void DumpSelf();

  /// Request-manager tasks; each gives back the use its queueing took.
  static void* startRequestTask(void* request);
  static void* stopRequestTask(void* request);

  void Lock();
  void Unlock();

  uint32_t proxyHandle() const { return _proxyHandle; }
  uint32_t agentHandle() const { return _agentHandle; }
  const char* node() const { return _node; }
  int32_t status() const;
  int32_t reason() const;
  uint32_t flags() const;
  int32_t retries() const { return _retries; }
  ProxyRequest* owner() const { return _owner; }
  bool internationalised() const { return (flags() & REQIMP_FLAG_INTERNATIONAL) != 0; }
  const char* subnodeList() const { return _subnodeList; }
  uint32_t listLength() const { return _listLength; }
  time_t subnodeListUpdate() const { return _subnodeListUpdate; }
  int32_t persistValue() const { return _persistValue; }
  /// REQUIRES: Lock held while the rows are read.
  RowBuffer& rows() { return _rows; }
  void setFlags(uint32_t set, uint32_t clear);
  void setTimeout(time_t t) { _timeout = t; }
  void setPersistValue(int32_t value) { _persistValue = value; }

 protected:
  /// Writes the state under the lock and reports it to the owner.
  void setState(int32_t state, int32_t reason, bool setReason);
  void printBase();

  uint32_t _proxyHandle = 0;
  uint32_t _agentHandle = 0;
  char* _subnodeList = nullptr;
  uint32_t _listLength = 0;
  char _node[REQIMP_NODE_FIELD] = {};
  int32_t _retries = 0;
  int32_t _status = 0;
  ProxyRequest* _owner;
  time_t _timeout = 0;
  RowBuffer _rows;
  int32_t _reason = 0;
  QYOGX_RecursiveLock* _lock = nullptr;
  uint32_t _flags = 0;
  int32_t _persistValue = 0;
  time_t _subnodeListUpdate = 0;
};

// A stand-in for a node that is not registered: every start fails.
class NoRegistrationRequest : public RequestImp {
 public:
  NoRegistrationRequest(uint32_t ownerHandle, const char* node, ProxyRequest* owner)
      : RequestImp(ownerHandle, node, owner) {}
  RegBind* binding() const override { return nullptr; }
  int communicationFailure() const override { return 0; }
  time_t bindUsed() const override { return 0; }
  void PrintSelf() override;
  uint32_t requestStart() override;
  uint32_t requestStop() override;
  void resetRetries() override { _retries = 0; }
};

// A request to an agent registered over RPC.
class RPC_Request : public RequestImp {
 public:
  /// Holds a use of `binding` for its lifetime (null is traced).
  RPC_Request(uint32_t ownerHandle, const char* node, ProxyRequest* owner, RegBind* binding);
  RegBind* binding() const override { return _binding.get(); }
  int communicationFailure() const override { return _commFailure; }
  time_t bindUsed() const override { return _bindUsed; }
  void PrintSelf() override;
  uint32_t requestStart() override;
  uint32_t requestStop() override;
  void resetRetries() override { _retries = 0; }

 private:
  RegBindRef _binding;
  time_t _bindUsed = 0;
  int _commFailure = 0;
};

// The request of a proxy handle with one use held, or null.
RequestImp* UseRequestImp(uint32_t handle);
// Gives back a use that UseRequestImp (or creation) gave.
void BaseDrop(RequestImp* request);

// The per-node request for `node`: an RPC_Request for a node registered
// over RPC, none for a subnode (its thru-node carries it), otherwise a
// NoRegistrationRequest. The caller holds its first use.
RequestImp* QYOGX_NewRequestForNode(uint32_t ownerHandle, const char* node, ProxyRequest* owner);
