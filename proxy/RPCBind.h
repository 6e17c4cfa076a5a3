// RPC bindings: an agent that registered over RPC, with its socket address
// and an NCS binding handle to it.
//
// Locking: the process-wide binding lock (QYOGX_BindingLock) serialises
// NewBindAddress and CompareBinding, and the requests' stale-binding checks.
#pragma once

#include "RegBind.h"
#include "yrp.h"

class QYOGX_Lock;

enum : size_t {
  RPCBIND_PATCH_LEVEL_MAX = 64,
  RPCBIND_NAME_MAX = 100,  // characters of a socket name taken
};

// The binding lock, created on first use; raises 0x21020002 when no lock
// can be had.
QYOGX_Lock* QYOGX_BindingLock();

class RPCBind : public RegBind {
 public:
  /// Copies `addr` and binds a handle to it. A patch level longer than 64
  /// characters is refused (traced) and left empty; null means none.
  RPCBind(const char* node, int32_t version, int32_t level, const char* affinity,
          const socket__addr_t* addr, uint32_t addrLength, const char* patchLevel);
  /// A file record after its kind line: the RegBind lines, then the address
  /// line ("ip:127.0.0.1[port]"). A bad address leaves the length 0.
  explicit RPCBind(RegLineReader& in);

  /// Under the binding lock re-points the handle at `other`'s address and
  /// takes its address, patch level, version, level and affinity.
  void NewBindAddress(const RegBind& other) override;
  int kind() const override { return REGBIND_RPC; }
  const char* ProxyAddress() const override;
  /// The text after the family prefix of the node's numeric name: 0, the
  /// run time's status, or 1 when the name has no ":".
  int NodeHostName(char* buffer, size_t size) const override;
  /// The numeric name and "[port]": 0, 1 when the buffer cannot take it.
  int NodeAddress(char* buffer, size_t size) const override;
  /// The patch level: 0, or 1 with an empty buffer when the buffer is
  /// missing or too small.
  int PatchLevel(char* buffer, size_t size) const override;
  int writeRegistration(FILE* file) const override;

  /// A new handle to the stored address into *handle (null on failure);
  /// the run time's status.
  status__t BindHandle(handle_t* handle, const uuid__t* object) const;
  /// 1 when the caller of `caller` has the stored network address, 0 when
  /// not, 4 on a run-time error.
  int CompareBinding(handle_t caller) const;

  const socket__addr_t& address() const { return _addr; }
  uint32_t addressLength() const { return _addrLength; }
  handle_t handle() const { return _handle; }

 protected:
  ~RPCBind() override;
  /// The numeric name of the (translated) address and its port.
  status__t numericName(char* name, uint32_t size, uint32_t* port) const;
  int writeRecord(FILE* file, int kind) const;

 private:
  void bind();
  void setPatchLevel(const char* patchLevel);

  handle_t _handle = nullptr;
  socket__addr_t _addr = {};
  uint32_t _addrLength = 0;
  char _patchLevel[RPCBIND_PATCH_LEVEL_MAX + 1] = {};
};

// An RPCBind whose node is not ready: no patch level. Its file record is
// that of an RPCBind (kind 1), so that the file reads back.
class RPCBindNotReady : public RPCBind {
 public:
  RPCBindNotReady(const char* node, int32_t version, int32_t level, const char* affinity,
                  const socket__addr_t* addr, uint32_t addrLength)
      : RPCBind(node, version, level, affinity, addr, addrLength, nullptr) {}
  int kind() const override { return REGBIND_RPC_NOT_READY; }
};
