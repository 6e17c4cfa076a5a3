// Process RPC registry: the interfaces, objects, types and socket families a
// process serves, loaded into the RPC run time in one call, and the addresses
// it listens on afterwards. One process-wide QYGW_reg_base behind plain
// functions; statuses are 32-bit, 0 for success.
//
// Locking: the registry lock serialises creation, RegisterInterface,
// UnregisterInterface, Load, Unload and the teardown. The socket-entry
// operations and the queries take no lock: socket entries are added from one
// thread before Load and only read after it.
#pragma once

#include <cstdint>

#include "yrp.h"

class QYOGX_Lock;

enum : uint32_t {
  QYGW_REG_CREATE_FAILED = 1,
  QYGW_REG_RESERVED1_SET = 0x210100c8,
  QYGW_REG_RESERVED2_SET = 0x210100c9,
  QYGW_REG_BAD_LB_FLAGS = 0x210100ca,
  QYGW_REG_OBJECT_OTHER_TYPE = 0x210100cc,
  QYGW_REG_NO_IFSPEC = 0x210100cd,
  QYGW_REG_BAD_ANNOTATION = 0x210100ce,
  QYGW_REG_NO_STUBS = 0x210100cf,
  QYGW_REG_NO_MANAGERS = 0x210100d0,
  QYGW_REG_VALIDATE_FAULT = 0x210100d1,
  QYGW_REG_NO_MEMORY = 0x210100d2,
  QYGW_REG_IF_REGISTERED = 0x210100d4,
  QYGW_REG_SOCKET_EXISTS = 0x210100d5,
  QYGW_REG_NOT_FOUND = 0x210100d6,
  QYGW_REG_LOAD_FAULT = 0x210100d7,
  QYGW_REG_UNLOAD_FAULT = 0x210100d8,
  QYGW_REG_NO_SOCKET = 0x210100d9,
  QYGW_REG_ADDRESS_REFUSED = 0x210100da,
  QYGW_REG_NO_SOCKETS_LEFT = 0x210100db,
};

// Location-broker flags that keep a registration out of the broker.
enum : uint32_t { QYGW_REG_NO_LB = 0xffff };
enum { QYGW_REG_ANNOTATION_MAX = 64, QYGW_REG_ADDRESS_TEXT = 102 };

// Records an interface with its stubs and managers. The registry keeps the
// pointers: `ifspec` (whose well-known ports Load writes), `stubs` and
// `managers` must stay alive while registered. Returns the registration
// identifier, 0 on failure (the lists are then as before the call).
uint32_t RegisterRpcInterface(const uuid__t* object, const uuid__t* type, rpc__if_spec_t* ifspec,
                              const rpc__server_stub_t* stubs, void* managers,
                              const char* annotation, uint32_t reserved1, uint32_t reserved2,
                              uint32_t lbFlags, uint32_t* status);
void UnregisterRpcInterface(uint32_t registration, uint32_t* status);
// Registers objects and managers, opens a socket per socket entry and enters
// the interfaces in the broker. A fault inside raises 0x210100d7 to the
// caller's frame (after setting *status).
void LoadRpcRegistrations(uint32_t* status);
// Withdraws the broker entries and the interfaces; raises 0x210100d8 on a
// fault. The lists keep their entries.
void UnloadRpcRegistrations(uint32_t* status);
void RegisterRpcFamily(uint32_t family, uint32_t* status);
void RegisterRpcFamilyPorts(uint32_t family, uint32_t firstPort, uint32_t portCount,
                            uint32_t* status);
void RegisterRpcSocket(const socket__addr_t* addr, uint32_t length, uint32_t* status);
// The port of the socket entry whose host equals the binding's (on a
// manager's handle: the caller's) address.
uint32_t GetRpcBindingPort(handle_t binding, uint32_t* status);
uint32_t GetRpcFamilyPort(uint32_t family, uint32_t* status);
// "ip:127.0.0.1[port]" of the family's first socket entry ("" before Load),
// or null when the family has none. The text lives as long as the entry.
const char* GetRpcFamilyAddress(uint32_t family);

// "name[port]" into `text` of `size` bytes; false when it does not fit.
bool QYGW_FormatAddressText(const char* name, uint32_t port, char* text, size_t size);

class QYGW_reg_base {
 public:
  template <typename T>
  struct Ring;
  struct TypeEntry;
  struct ObjectEntry;
  struct InterfaceEntry;
  struct RegistrationEntry;
  struct SocketEntry;
  struct BrokerEntry;

  QYGW_reg_base();
  ~QYGW_reg_base();
  QYGW_reg_base(const QYGW_reg_base&) = delete;
  QYGW_reg_base& operator=(const QYGW_reg_base&) = delete;

  uint32_t RegisterInterface(const uuid__t* object, const uuid__t* type, rpc__if_spec_t* ifspec,
                             const rpc__server_stub_t* stubs, void* managers,
                             const char* annotation, uint32_t reserved1, uint32_t reserved2,
                             uint32_t lbFlags, uint32_t* status);
  void UnregisterInterface(uint32_t registration, uint32_t* status);
  void Load(uint32_t* status);
  void Unload(uint32_t* status);

  void AddFamily(uint32_t family, uint32_t firstPort, uint32_t portCount, bool anyPort,
                 uint32_t* status);
  void AddSocket(const socket__addr_t* addr, uint32_t length, uint32_t* status);
  // Removes the socket entry of `family` and `port` (0: any port).
  void RemoveFamily(uint32_t family, uint32_t port, uint32_t* status);
  void RemoveSocket(const socket__addr_t* addr, uint32_t length, uint32_t* status);
  const TypeEntry* FindType(const uuid__t* type) const;

  uint32_t BindingPort(const socket__addr_t* addr, uint32_t length, uint32_t* status) const;
  const SocketEntry* FirstOfFamily(uint32_t family) const;

  // Counts of the lists, for tests.
  struct Counts {
    int types, objects, interfaces, registrations, sockets, brokerEntries;
  };
  Counts GetCounts() const;
  // The socket entry's fields, for tests.
  struct SocketView {
    uint32_t family, port, portCount;
    uint16_t wellKnown;
    const char* text;
  };
  bool ViewSocket(int index, SocketView* out) const;

 private:
  void recordAddress(SocketEntry* entry, const socket__addr_t* addr, uint32_t length,
                     uint16_t wellKnown);
  void registerWellKnownPort(SocketEntry* entry, socket__addr_t* addr, uint32_t* length,
                             uint32_t* status);
  void registerWellKnownIPPipePort(SocketEntry* entry, socket__addr_t* addr, uint32_t* length,
                                   uint32_t* status);
  void dropUse(ObjectEntry* object, InterfaceEntry* iface, TypeEntry* type);

  int32_t _counter = 0;
  Ring<TypeEntry>* _types;
  Ring<ObjectEntry>* _objects;
  Ring<InterfaceEntry>* _interfaces;
  Ring<RegistrationEntry>* _registrations;
  Ring<SocketEntry>* _sockets;
  Ring<BrokerEntry>* _brokers;
};

// The registry and its lock (created on first use behind a once-gate), or
// null when creation failed. For tests.
QYGW_reg_base* QYGW_GetRegistry(bool create);
