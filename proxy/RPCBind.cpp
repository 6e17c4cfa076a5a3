/*
 * Keeps an RPC-registered node's socket address and an NCS binding handle to it, and answers name,
 * address and patch-level queries from that address. The constructors bind a handle to the nil
 * object UUID, and only a successful bind sets status 1 and refreshes the time through touch.
 * NewBindAddress later re-points the same binding at a newer registration's address under the
 * binding lock. Name queries go through numericName. writeRecord appends the base record plus a
 * "name[port]" line that the file-reading constructor parses back.
 */
#include "RPCBind.h"

#include <cerrno>
#include <cstring>

#include "QYOGX_Lock.h"
#include "qyogx_ras.h"
#include "qtr1.h"
#include "yeq1.h"
#include "ygwbrreg.h"

QTR1_UNIT("ypzrpcbd", "01.00");

QYOGX_Lock* QYOGX_BindingLock() {
  static QYOGX_Lock* lock = new QYOGX_Lock;
  if (lock == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, __FILE_NAME__, __LINE__);
  return lock;
}

RPCBind::RPCBind(const char* node, int32_t version, int32_t level, const char* affinity,
                 const socket__addr_t* addr, uint32_t addrLength, const char* patchLevel)
    : RegBind(node, version, level, affinity) {
  // An address that is null or longer than the field is not copied, so bind() runs with length 0
  // and a zeroed address.
  if (addr && addrLength <= sizeof _addr) {
    memcpy(&_addr, addr, addrLength);
    _addrLength = addrLength;
  }
  bind();
  setPatchLevel(patchLevel);
}

RPCBind::RPCBind(RegLineReader& in) : RegBind(in) {
  QTR1_FUNCTION("RPCBind::RPCBind");
  char text[256];
  if (!in.Line(text, sizeof text - 1)) return;
  status__t st = 0;
  uint32_t length = sizeof _addr;
  // length goes in as the field's size and comes back as the parsed address's length.
  socket__from_name(0, text, static_cast<uint32_t>(strlen(text)), 0, &_addr, &length, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Invalid socket address: %s, status=%x", text, st);
    memset(&_addr, 0, sizeof _addr);
    return;
  }
  _addrLength = length;
  // The handle comes from BindHandle, whose failure leaves _handle null and status 0.
  if (BindHandle(&_handle, &uuid__nil) == 0) {
    _status = 1;
    touch();
  }
}

RPCBind::~RPCBind() {
  status__t st = 0;
  // The handle is owned here, and a failure to free it is ignored.
  if (_handle) rpc__free_handle(_handle, &st);
}

void RPCBind::bind() {
  QTR1_FUNCTION("RPCBind::bind");
  status__t st = 0;
  _handle = rpc__bind(&uuid__nil, &_addr, _addrLength, &st);
  if (st != 0) {
    _handle = nullptr;
    QTR1_TRACE_IF(QTR1_ERROR, "Call to rpc__bind() failed with error: %x\n ", st);
    return;
  }
  if (qtr1_mask & QTR1_DETAIL) {
    char name[RPCBIND_NAME_MAX + 1];
    uint32_t port = 0;
    if (numericName(name, sizeof name, &port) == 0)
      QTR1_Printf(&qtr1_entry, "Binding handle to socket: %s[%u]\n ", name, port);
  }
  _status = 1;
  touch();
}

void RPCBind::setPatchLevel(const char* patchLevel) {
  QTR1_FUNCTION("RPCBind::setPatchLevel");
  if (patchLevel == nullptr) return;
  size_t length = strlen(patchLevel);
  if (length > RPCBIND_PATCH_LEVEL_MAX) {
    QTR1_TRACE_IF(QTR1_ERROR, "Input patch level string too large! \"%s\"", patchLevel);
    QTR1_TRACE_IF(QTR1_ERROR, "Max length is %d bytes, input string is %d bytes!",
                  int(RPCBIND_PATCH_LEVEL_MAX), int(length));
    return;
  }
  // length + 1 carries the terminator; 64 characters exactly fill the 65-byte field.
  memcpy(_patchLevel, patchLevel, length + 1);
  QTR1_TRACE_IF(QTR1_DETAIL, "Setting patch level to \"%s\"", _patchLevel);
}

void RPCBind::NewBindAddress(const RegBind& other) {
  QTR1_FUNCTION("RPCBind::NewBindAddress");
  // A binding of another kind casts to null, and then only the base data, status and time are
  // taken.
  const auto* o = dynamic_cast<const RPCBind*>(&other);
  QYOGX_LockMutex guard(QYOGX_BindingLock());
  if (o && o->_addrLength > 0) {
    status__t st = 0;
    // An existing handle is re-pointed in place; without one, a new handle is bound.
    if (_handle) {
      rpc__set_binding(_handle, &o->_addr, o->_addrLength, &st);
    } else {
      _handle = rpc__bind(&uuid__nil, &o->_addr, o->_addrLength, &st);
      if (st != 0) _handle = nullptr;
    }
    if (st != 0) QTR1_TRACE_IF(QTR1_ERROR, "Call to rpc__bind() failed with error: %x\n ", st);
    // The address is taken even when the run-time call failed.
    memcpy(&_addr, &o->_addr, sizeof _addr);
    _addrLength = o->_addrLength;
  }
  if (o && strcmp(_patchLevel, o->_patchLevel) != 0) {
    memcpy(_patchLevel, o->_patchLevel, sizeof _patchLevel);
    QTR1_TRACE_IF(QTR1_DETAIL, "Using new patch level \"%s\"", _patchLevel);
  }
  RegBind::NewBindAddress(other);
  // Status 1 and a fresh time are set whatever the run-time calls returned.
  _status = 1;
  touch();
}

status__t RPCBind::BindHandle(handle_t* handle, const uuid__t* object) const {
  QTR1_FUNCTION("RPCBind::BindHandle");
  // The caller owns the new handle; *handle is set null on failure.
  status__t st = 0;
  *handle = rpc__bind(object, &_addr, _addrLength, &st);
  if (st != 0) {
    *handle = nullptr;
    QTR1_TRACE_IF(QTR1_ERROR, "Call to rpc__bind() failed with error: %x\n ", st);
  }
  return st;
}

const char* RPCBind::ProxyAddress() const { return GetRpcFamilyAddress(_addr.family); }

status__t RPCBind::numericName(char* name, uint32_t size, uint32_t* port) const {
  socket__addr_t translated;
  uint32_t length = sizeof translated;
  // The stored address is first translated, and a failure here is returned before name or port is
  // written.
  status__t st = YEQ1_QueryAddress(&_addr, _addrLength, &translated, &length);
  if (st != 0) return st;
  // The run time offers numeric names only.
  uint32_t nameLength = size;
  socket__to_numeric_name(&translated, length, name, &nameLength, port, &st);
  if (st != 0 && size) name[0] = 0;
  return st;
}

int RPCBind::NodeHostName(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = 0;
  char name[RPCBIND_NAME_MAX + 1];
  uint32_t port = 0;
  status__t st = numericName(name, sizeof name, &port);
  if (st != 0) return static_cast<int>(st);
  const char* colon = strchr(name, ':');
  if (colon == nullptr) return 1;
  snprintf(buffer, size, "%s", colon + 1);
  return 0;
}

int RPCBind::NodeAddress(char* buffer, size_t size) const {
  QTR1_FUNCTION("RPCBind::NodeAddress");
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = 0;
  char name[RPCBIND_NAME_MAX + 1];
  uint32_t port = 0;
  status__t st = numericName(name, sizeof name, &port);
  if (st != 0) return static_cast<int>(st);
  int need = snprintf(nullptr, 0, "%s[%u]", name, port) + 1;
  if (static_cast<size_t>(need) > size) {
    QTR1_TRACE_IF(QTR1_ERROR, "Not enough space to add port, passed %u need %u.",
                  unsigned(size), unsigned(need));
    return 1;
  }
  snprintf(buffer, size, "%s[%u]", name, port);
  QTR1_TRACE_IF(QTR1_STORAGE, "Hostaddr=%s", buffer);
  return 0;
}

int RPCBind::PatchLevel(char* buffer, size_t size) const {
  QTR1_FUNCTION("RPCBind::PatchLevel");
  if (buffer == nullptr || size == 0) {
    QTR1_Printf(&qtr1_entry, "Input parm is invalid!");
    return 1;
  }
  size_t length = strlen(_patchLevel);
  // An equal length is also too small, since the terminator needs one more byte.
  if (length >= size) {
    QTR1_Printf(&qtr1_entry, "Input buffer of %d bytes is too small!", int(size));
    buffer[0] = 0;
    return 1;
  }
  memcpy(buffer, _patchLevel, length + 1);
  return 0;
}

int RPCBind::CompareBinding(handle_t caller) const {
  QTR1_FUNCTION("RPCBind::CompareBinding");
  // The lock keeps NewBindAddress from changing the stored address during the comparison.
  QYOGX_LockMutex guard(QYOGX_BindingLock());
  socket__addr_t addr;
  uint32_t length = sizeof addr;
  status__t st = 0;
  rpc__inq_binding(caller, &addr, &length, &st);
  if (st != 0) {
    QTR1_Printf(&qtr1_entry, "rpc__inq_binding returned error 0x%x, curr node %s", st, _node);
    return 4;
  }
  // socket__eq_netaddr compares network addresses only, so a caller on another port of the same
  // host still matches.
  if (socket__equal(&_addr, _addrLength, &addr, length, socket__eq_netaddr)) return 1;
  QTR1_TRACE_IF(QTR1_FLOW, "Socket addresses do NOT match!");
  return 0;
}

int RPCBind::writeRecord(FILE* file, int kind) const {
  int rc = writeHeader(file, kind);
  if (rc) return rc;
  char name[RPCBIND_NAME_MAX + 1];
  uint32_t port = 0;
  // A failed lookup still writes the line, with an empty name.
  if (numericName(name, sizeof name, &port) != 0) name[0] = 0;
  if (fprintf(file, "%s[%u]\n", name, port) < 0) return writeFailed(errno);
  return 0;
}

// Passes REGBIND_RPC rather than kind(), so subclasses that keep this method, such as
// RPCBindNotReady, write kind 1.
int RPCBind::writeRegistration(FILE* file) const { return writeRecord(file, REGBIND_RPC); }
