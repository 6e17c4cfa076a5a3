// Process RPC registry.
#include "ygwbrreg.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "QYOGX_Lock.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"

// Keeps one process-wide RPC server registry: the interface registrations, the type, object and
// interface entries they share, the socket families or addresses to serve on, and the broker
// entries made from them. Each kind lives in its own Ring, a circular doubly linked list that owns
// its payloads. Registrations point into the other rings, and use counts decide when shared
// entries are freed. The entry points at the end reach the single registry, which is created once.
// Registrations and sockets are added first; Load then registers objects and managers with the RPC
// runtime, binds each socket entry and calls lb__register, and Unload undoes the broker and
// interface steps. Internal failures are raised as QXE1 exceptions, which each method catches to
// undo partial work or turn into a status.
QTR1_UNIT("ygwbrreg", "01.00");

// A ring of owned payloads: a new element goes in front of the head (the
// tail); a walk starts at the head and stops after the element whose next is
// the head.
template <typename T>
struct QYGW_reg_base::Ring {
  struct Elem {
    Elem* next;
    Elem* prev;
    T* payload;
  };
  // Null when the ring is empty; a lone element links to itself in both directions.
  Elem* head = nullptr;

  // Removing the head repeatedly frees every payload, because remove advances head and sets it to
  // null after the last element.
  ~Ring() {
    while (head != nullptr) remove(head);
  }
  // Takes ownership of `payload`; null (payload deleted) when out of memory.
  Elem* append(T* payload) {
    Elem* e = new (std::nothrow) Elem{nullptr, nullptr, payload};
    if (e == nullptr) {
      delete payload;
      return nullptr;
    }
    // Self-links let find and remove work without special cases for a one-element ring.
    if (head == nullptr) {
      e->next = e->prev = e;
      head = e;
    } else {
      // Splices e between the old tail (head->prev) and head, so e becomes the new tail and walks
      // reach it last.
      e->next = head;
      e->prev = head->prev;
      head->prev->next = e;
      head->prev = e;
    }
    return e;
  }
  void remove(Elem* e) {
    // The caller must pass an element of this ring. Head moves on before unlinking, so removing
    // the only element empties the ring.
    if (e == head) head = e->next != e ? e->next : nullptr;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    delete e->payload;
    delete e;
  }
  template <typename F>
  Elem* find(F match) const {
    Elem* e = head;
    if (e == nullptr) return nullptr;
    // The do-while visits a lone head once; the walk returns the first match in insertion order.
    do {
      if (match(*e->payload)) return e;
      e = e->next;
    } while (e != head);
    return nullptr;
  }
  template <typename F>
  void forEach(F f) const {
    // A predicate that never matches makes find visit every element.
    find([&](T& p) {
      f(p);
      return false;
    });
  }
  // Linear in the ring size, since it walks every element.
  int count() const {
    int n = 0;
    forEach([&](T&) { ++n; });
    return n;
  }
};

struct QYGW_reg_base::TypeEntry {
  uuid__t type;
  // Opaque manager table, passed unchanged to rpc__register_mgr by Load.
  void* managers;
  int32_t useCount = 0;  // object entries that refer to it
};
struct QYGW_reg_base::ObjectEntry {
  uuid__t object;
  TypeEntry* type;
  int32_t useCount = 1;  // registrations that use it
};
struct QYGW_reg_base::InterfaceEntry {
  rpc__if_spec_t* spec;
  const rpc__server_stub_t* stubs;
  int32_t useCount = 1;
};
struct QYGW_reg_base::RegistrationEntry {
  int32_t id;
  ObjectEntry* object;
  TypeEntry* type;
  InterfaceEntry* iface;
  // Stays all zero unless the annotation is shorter than QYGW_REG_ANNOTATION_MAX, so it is always
  // terminated.
  char annotation[QYGW_REG_ANNOTATION_MAX];
  bool hasAnnotation;
  // Stored as given, but RegisterInterface rejects any nonzero value.
  uint32_t reserved1, reserved2;
  // Accepted values are 0, 1 or QYGW_REG_NO_LB; NO_LB makes Load skip lb__register for this
  // registration.
  uint32_t lbFlags;
};
struct QYGW_reg_base::SocketEntry {
  int32_t family;
  int32_t port;       // first port of the range, 0 dynamic; after Load the bound port
  int32_t portCount;
  // Zero means no address is recorded yet; address lookups and broker registration skip such
  // entries.
  int32_t addrLength = 0;
  socket__addr_t addr{};
  // Load sets it to 1 when the entry was given a port range (portCount nonzero).
  uint16_t wellKnown = 0;
  // Holds "name[port]" once formatted; GetRpcFamilyAddress hands out a pointer to it.
  char text[QYGW_REG_ADDRESS_TEXT] = "";
};
struct QYGW_reg_base::BrokerEntry {
  // Filled by lb__register in Load and passed back to lb__unregister in Unload.
  lb__entry_t entry;
};

namespace {

// The single registry. It is null until created, and stays null if creation fails.
QYGW_reg_base* g_registry = nullptr;
QYOGX_Lock* g_registryLock = nullptr;
QKV1_Once g_registryOnce;

// Runs through the once-control in QYGW_GetRegistry(true). Without a lock no registry is made, so
// the entry points report QYGW_REG_CREATE_FAILED.
void createRegistry(void*) {
  g_registryLock = new QYOGX_Lock;  // from the class pool; null when it is empty
  if (g_registryLock == nullptr) return;
  g_registryLock->Lock();
  g_registry = new (std::nothrow) QYGW_reg_base;
  g_registryLock->Unlock();
}

// Raises status on the current thread; the registry methods catch it in their own QXE1 frames.
[[noreturn]] void fail(uint32_t status) { QXE1__Raise(QXE1_Thread(), status); }

// The slot of a family's well-known port in an interface specification.
uint16_t* portSlot(rpc__if_spec_t* spec, uint32_t family) {
  // A negative slot means the family has no port field in the specification, so callers skip
  // writing it.
  int slot = rpc__family_slot(family);
  return slot >= 0 ? &spec->port[slot] : nullptr;
}

}  // namespace

QYGW_reg_base* QYGW_GetRegistry(bool create) {
  // Only create=true may build the registry. With false the current pointer is returned, possibly
  // null, which the query and unload entry points report as QYGW_REG_NOT_FOUND.
  if (create) QKV1_InitializeOnce(&g_registryOnce, createRegistry, nullptr);
  return g_registry;
}

bool QYGW_FormatAddressText(const char* name, uint32_t port, char* text, size_t size) {
  int n = snprintf(text, size, "%s[%u]", name, port);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) text[0] = '\0';
    return false;
  }
  return true;
}

QYGW_reg_base::QYGW_reg_base()
    : _types(new Ring<TypeEntry>),
      _objects(new Ring<ObjectEntry>),
      _interfaces(new Ring<InterfaceEntry>),
      _registrations(new Ring<RegistrationEntry>),
      _sockets(new Ring<SocketEntry>),
      _brokers(new Ring<BrokerEntry>) {}

QYGW_reg_base::~QYGW_reg_base() {
  uint32_t st = 0;
  try {
    QXE1_Frame frame;
    // Unload runs in its own frame and its exception is dropped, as a destructor must not
    // propagate it.
    Unload(&st);
  } catch (const QXE1_Exception&) {
  }
  if (g_registryLock != nullptr) g_registryLock->Lock();
  delete _registrations;
  delete _objects;
  delete _types;
  delete _interfaces;
  delete _brokers;
  if (g_registryLock != nullptr) g_registryLock->Unlock();
  // Socket entries stay, as the addresses handed out may still be read.
}

// Null arguments are skipped, so the undo path can pass whatever it built. Example: an object
// entry with useCount 1 drops to 0, its type's count is lowered and the object is removed; the
// passed type is then removed if its own count is at most 0.
void QYGW_reg_base::dropUse(ObjectEntry* object, InterfaceEntry* iface, TypeEntry* type) {
  if (object != nullptr && --object->useCount <= 0) {
    --object->type->useCount;
    _objects->remove(_objects->find([&](ObjectEntry& o) { return &o == object; }));
  }
  if (iface != nullptr && --iface->useCount <= 0)
    _interfaces->remove(_interfaces->find([&](InterfaceEntry& i) { return &i == iface; }));
  if (type != nullptr && type->useCount <= 0)
    _types->remove(_types->find([&](TypeEntry& t) { return &t == type; }));
}

uint32_t QYGW_reg_base::RegisterInterface(const uuid__t* object, const uuid__t* type,
                                          rpc__if_spec_t* ifspec, const rpc__server_stub_t* stubs,
                                          void* managers, const char* annotation,
                                          uint32_t reserved1, uint32_t reserved2,
                                          uint32_t lbFlags, uint32_t* status) {
  *status = 0;
  // Null UUID pointers become uuid__nil, so lookups compare values uniformly.
  const uuid__t objectId = object != nullptr ? *object : uuid__nil;
  const uuid__t typeId = type != nullptr ? *type : uuid__nil;
  TypeEntry* newType = nullptr;
  InterfaceEntry* iface = nullptr;
  ObjectEntry* obj = nullptr;
  RegistrationEntry* reg = nullptr;
  // The guard holds the registry lock for the whole call, including the undo in the catch.
  QYOGX_LockMutex guard(g_registryLock);
  try {
    QXE1_Frame frame;
    // 1. A type entry for every call.
    auto* t = _types->append(new (std::nothrow) TypeEntry{typeId, managers, 0});
    // A missing type entry is only reported at the memory check below, so the interface and object
    // lookups still run.
    newType = t != nullptr ? t->payload : nullptr;
    // 2. The interface entry: same specification, same stubs or same UUID.
    auto* i = _interfaces->find([&](InterfaceEntry& e) {
      // An interface matches by the same specification pointer, the same stubs pointer or the same
      // interface UUID. A match is reused only if no registration refers to it.
      return (ifspec != nullptr && e.spec == ifspec) || (stubs != nullptr && e.stubs == stubs) ||
             (ifspec != nullptr && e.spec != nullptr && uuid__equal(&e.spec->id, &ifspec->id));
    });
    if (i != nullptr) {
      InterfaceEntry* found = i->payload;
      if (_registrations->find([&](RegistrationEntry& r) { return r.iface == found; }) != nullptr)
        fail(QYGW_REG_IF_REGISTERED);
      // Raised before validation; on failure dropUse lowers it again.
      ++found->useCount;
      iface = found;
    } else {
      auto* n = _interfaces->append(new (std::nothrow) InterfaceEntry{ifspec, stubs, 1});
      iface = n != nullptr ? n->payload : nullptr;
    }
    // 3. The object entry of this object and type UUID.
    auto* o = _objects->find([&](ObjectEntry& e) {
      // An object entry matches only on both its object UUID and the UUID of its type entry.
      return uuid__equal(&e.object, &objectId) && uuid__equal(&e.type->type, &typeId);
    });
    if (o != nullptr) {
      obj = o->payload;
      ++obj->useCount;
    } else if (newType != nullptr) {
      auto* n = _objects->append(new (std::nothrow) ObjectEntry{objectId, newType, 1});
      obj = n != nullptr ? n->payload : nullptr;
      if (obj != nullptr) ++newType->useCount;
    }
    // 4.
    if (newType == nullptr || iface == nullptr || obj == nullptr) fail(QYGW_REG_NO_MEMORY);
    // 5. The identifier is taken even if the registration then fails.
    int32_t id = ++_counter;
    // The annotation array starts zeroed through {}, and hasAnnotation records only whether a
    // pointer was given.
    auto* r = _registrations->append(new (std::nothrow) RegistrationEntry{
        id, obj, newType, iface, {}, annotation != nullptr, reserved1, reserved2, lbFlags});
    if (r == nullptr) fail(QYGW_REG_NO_MEMORY);
    reg = r->payload;
    // Copying happens only for a length below the maximum, so the zero terminator survives. Too
    // long an annotation copies nothing and is rejected by the checks below.
    if (annotation != nullptr) {
      size_t n = strnlen(annotation, QYGW_REG_ANNOTATION_MAX);
      memcpy(reg->annotation, annotation, n < QYGW_REG_ANNOTATION_MAX ? n : 0);
    }
    // 6. Validation, the first failure deciding.
    uint32_t st = 0;
    // The checks run in this order: reserved fields, load-balancing flags, object type,
    // annotation, specification, stubs, managers. Example: reserved1=0, reserved2=0 and lbFlags=1
    // pass the first three tests.
    if (reserved1 != 0)
      st = QYGW_REG_RESERVED1_SET;
    else if (reserved2 != 0)
      st = QYGW_REG_RESERVED2_SET;
    else if (lbFlags != 0 && lbFlags != 1 && lbFlags != QYGW_REG_NO_LB)
      st = QYGW_REG_BAD_LB_FLAGS;
    else if (obj->type != newType)
      st = QYGW_REG_OBJECT_OTHER_TYPE;
    else if (annotation == nullptr || strnlen(annotation, QYGW_REG_ANNOTATION_MAX) >= QYGW_REG_ANNOTATION_MAX)
      st = QYGW_REG_BAD_ANNOTATION;
    else if (ifspec == nullptr)
      st = QYGW_REG_NO_IFSPEC;
    else if (stubs == nullptr)
      st = QYGW_REG_NO_STUBS;
    else if (managers == nullptr)
      st = QYGW_REG_NO_MANAGERS;
    // The registration is already in its ring here, which is why the undo step removes it.
    if (st != 0) fail(st);
    // The id is the handle that UnregisterInterface later takes.
    return static_cast<uint32_t>(id);
  } catch (const QXE1_Exception& e) {
    // 7. Undo the attempt.
    *status = e.status();
    QXE1_Allow(QXE1_Thread());
    // Undo runs in a fresh frame; a raise during it replaces the status with QYGW_REG_NO_MEMORY.
    try {
      QXE1_Frame frame;
      if (reg != nullptr)
        _registrations->remove(_registrations->find([&](RegistrationEntry& x) { return &x == reg; }));
      dropUse(obj, iface, newType);
    } catch (const QXE1_Exception&) {
      *status = QYGW_REG_NO_MEMORY;
    }
    // Zero comes back on every failure, so callers must check *status.
    return 0;
  }
}

void QYGW_reg_base::UnregisterInterface(uint32_t registration, uint32_t* status) {
  *status = 0;
  QYOGX_LockMutex guard(g_registryLock);
  // Registrations are looked up by id, compared as unsigned.
  auto* r = _registrations->find(
      [&](RegistrationEntry& e) { return static_cast<uint32_t>(e.id) == registration; });
  if (r == nullptr) {
    *status = QYGW_REG_NOT_FOUND;
    return;
  }
  try {
    QXE1_Frame frame;
    // The pointers are saved first because remove deletes the payload that holds them.
    RegistrationEntry* reg = r->payload;
    ObjectEntry* obj = reg->object;
    InterfaceEntry* iface = reg->iface;
    TypeEntry* type = reg->type;
    _registrations->remove(r);
    dropUse(obj, iface, type);
  } catch (const QXE1_Exception&) {
    *status = QYGW_REG_NO_MEMORY;
  }
}

void QYGW_reg_base::recordAddress(SocketEntry* entry, const socket__addr_t* addr, uint32_t length,
                                  uint16_t wellKnown) {
  // A second record for an entry, or an address of another family, is refused. The raise reaches
  // Load's catch and becomes QYGW_REG_LOAD_FAULT.
  if (entry->addrLength != 0 || addr->family != entry->family) fail(QYGW_REG_ADDRESS_REFUSED);
  if (length >= sizeof(socket__addr_t) + 1) fail(QYGW_REG_NO_SOCKET);
  // The length passed is 100, which leaves one byte of the 101 for a terminator.
  char name[101];
  uint32_t nameLength = 100, port = 0;
  status__t st = 0;
  socket__to_numeric_name(addr, length, name, &nameLength, &port, &st);
  char text[QYGW_REG_ADDRESS_TEXT];
  // A text that does not fit its field is refused rather than cut.
  if (st != 0 || !QYGW_FormatAddressText(name, port, text, sizeof(text)))
    fail(QYGW_REG_ADDRESS_REFUSED);
  // The entry changes only after every check has passed. Port becomes the port of the bound
  // address, which BindingPort and GetRpcFamilyPort then report.
  memcpy(&entry->addr, addr, length);
  entry->addrLength = static_cast<int32_t>(length);
  entry->family = entry->addr.family;
  entry->wellKnown = wellKnown;
  entry->port = static_cast<int32_t>(port);
  memcpy(entry->text, text, sizeof(text));
}

void QYGW_reg_base::registerWellKnownPort(SocketEntry* entry, socket__addr_t* addr,
                                          uint32_t* length, uint32_t* status) {
  QTR1_FUNCTION("RegisterWellKnownPort");
  *status = 2;
  // Runs per interface, so addr, length and status end up holding the last interface's result.
  // With no interfaces the status stays 2 and Load drops the socket.
  _interfaces->forEach([&](InterfaceEntry& i) {
    uint16_t* slot = i.spec != nullptr ? portSlot(i.spec, entry->family) : nullptr;
    const uint16_t first = static_cast<uint16_t>(entry->port);
    // 16-bit arithmetic. Example: port 1500 and portCount 3 try 1500, 1501 and 1502. A portCount
    // of 0 tries only the first port.
    const uint16_t end = static_cast<uint16_t>(entry->port + entry->portCount);
    uint16_t port = first;
    status__t st = 2;
    for (;;) {
      // The candidate port goes into the interface's slot before rpc__use_family_wk, which
      // receives the specification.
      if (slot != nullptr) *slot = port;
      *length = sizeof(socket__addr_t);
      rpc__use_family_wk(entry->family, i.spec, addr, length, &st);
      QTR1_TRACE_IF(QTR1_DETAIL, "Use family %d, port %d, status = %d", entry->family, port,
                    static_cast<int>(st));
      if (st == 0) break;
      port = static_cast<uint16_t>(port + 1);
      if (!(port < end)) break;
    }
    if (st != 0) {
      // The fallback clears the slot and asks rpc__use_family for a dynamic port.
      if (slot != nullptr) *slot = 0;
      *length = sizeof(socket__addr_t);
      rpc__use_family(entry->family, addr, length, &st);
    }
    *status = st;
  });
}

void QYGW_reg_base::registerWellKnownIPPipePort(SocketEntry* entry, socket__addr_t* addr,
                                                uint32_t* length, uint32_t* status) {
  QTR1_FUNCTION("RegisterWellKnownIPPipePort");
  status__t st = 2;
  // Only the first interface in the ring is used for ip.pipe.
  if (_interfaces->head != nullptr) {
    InterfaceEntry& i = *_interfaces->head->payload;
    uint16_t* slot = i.spec != nullptr ? portSlot(i.spec, entry->family) : nullptr;
    // Example: port 1918 gives (1918|0xfff)+4096 = 8191. Further tries add 4096 each time (12287,
    // 16383, …), and the fifteenth is 65535.
    uint16_t port = static_cast<uint16_t>((entry->port | 0xfff) + 4096);
    // The loop stops at the first success or after 15 tries.
    for (int tries = 0; tries < 15 && st != 0; ++tries) {
      if (slot != nullptr) *slot = port;
      *length = sizeof(socket__addr_t);
      rpc__use_family_wk(entry->family, i.spec, addr, length, &st);
      QTR1_TRACE_IF(QTR1_DETAIL, "Use family %d, port %d, status = %x", entry->family, port, st);
      port = static_cast<uint16_t>(port + 4096);
    }
  }
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Use a default ip.pipe port.");
    *length = sizeof(socket__addr_t);
    rpc__use_family(entry->family, addr, length, &st);
  }
  *status = st;
}

void QYGW_reg_base::Load(uint32_t* status) {
  QTR1_FUNCTION("Load");
  *status = 0;
  // The lock is taken by hand, not with a guard, because the catch must release it before raising
  // again.
  g_registryLock->Lock();
  try {
    QXE1_Frame frame;
    // Load needs at least one registration.
    if (_registrations->head == nullptr) *status = QYGW_REG_NOT_FOUND;
    if (*status == 0) {
      // Each object entry is registered; the walk stops at the first failure and keeps its status.
      _objects->find([&](ObjectEntry& o) {
        status__t st = 0;
        rpc__register_object(&o.object, &o.type->type, &st);
        if (st != 0) {
          *status = st;
          QTR1_TRACE_IF(QTR1_ERROR, "Load for Object %p failed.", static_cast<void*>(&o));
        }
        return *status != 0;
      });
    }
    if (*status == 0) {
      _registrations->find([&](RegistrationEntry& r) {
        status__t st = 0;
        // The status is overwritten each time, so the walk ends with the first failing status, or
        // 0.
        rpc__register_mgr(&r.type->type, r.iface->spec, r.iface->stubs, r.type->managers, &st);
        *status = st;
        if (st != 0)
          QTR1_TRACE_IF(QTR1_ERROR, "rpc__register_mgr call failed.");
        else
          QTR1_TRACE_IF(QTR1_EVENTS, "rpc__register_mgr call succeeded.");
        return st != 0;
      });
    }
    if (*status == 0) {
      // 4. A socket per entry; a family that cannot be bound is dropped.
      auto* e = _sockets->head;
      // The count and the next pointer are taken in advance because remove deletes the element and
      // may move head.
      int n = _sockets->count();
      for (int k = 0; k < n; ++k) {
        auto* next = e->next;
        SocketEntry* s = e->payload;
        socket__addr_t addr{};
        uint32_t length = sizeof(addr), st = 0;
        // A nonzero port selects the well-known path; ip.pipe has its own port scheme.
        if (s->port != 0) {
          if (s->family == socket__ip_pipe)
            registerWellKnownIPPipePort(s, &addr, &length, &st);
          else
            registerWellKnownPort(s, &addr, &length, &st);
        } else {
          rpc__use_family(s->family, &addr, &length, &st);
          if (st != 0)
            QTR1_TRACE_IF(QTR1_ERROR, "Use family failed, family=%d, st=%x", s->family, st);
        }
        // A family that could not be bound is dropped. A bound one is recorded, and wellKnown is 1
        // when a port range was given.
        if (st != 0)
          _sockets->remove(e);
        else
          recordAddress(s, &addr, length, s->portCount != 0 ? 1 : 0);
        e = next;
      }
    }
    if (*status == 0) {
      _registrations->find([&](RegistrationEntry& r) {
        // A registration with NO_LB is skipped without affecting the status.
        if (r.lbFlags == QYGW_REG_NO_LB) {
          QTR1_TRACE_IF(QTR1_DETAIL, "Load() for lb__register skipped!");
          return false;
        }
        // Checked per registration, since the socket step above may have emptied the ring; the
        // walk then stops with QYGW_REG_NO_SOCKETS_LEFT.
        if (_sockets->head == nullptr) {
          *status = QYGW_REG_NO_SOCKETS_LEFT;
          QTR1_TRACE_IF(QTR1_ERROR, "No sockets found to register on.");
          return true;
        }
        _sockets->forEach([&](SocketEntry& s) {
          // Entries without a recorded address, and interfaces without a specification, are
          // skipped.
          if (s.addrLength == 0 || r.iface->spec == nullptr) return;
          uint16_t* slot = portSlot(r.iface->spec, s.family);
          uint32_t ifPort = slot != nullptr ? *slot : 0;
          // lb__register runs only when the interface's slot is 0 or absent, and a well-known
          // socket must also have its port equal to that 0. Example: a well-known socket bound to
          // 1500 with the slot left at 1500 is skipped; a dynamic socket with slot 0 is
          // registered.
          if (!((s.wellKnown == 0 || static_cast<uint32_t>(s.port) == ifPort) && ifPort == 0))
            return;
          lb__entry_t entry{};
          status__t st = 0;
          lb__register(&r.object->object, &r.type->type, &r.iface->spec->id, r.lbFlags,
                       r.annotation, &s.addr, static_cast<uint32_t>(s.addrLength), &entry, &st);
          // A failed lb__register is traced and only that socket is skipped; the status of Load is
          // unchanged.
          if (st != 0) {
            QTR1_TRACE_IF(QTR1_ERROR, "lb__register call failed.");
            return;
          }
          QTR1_TRACE_IF(QTR1_EVENTS, "lb__register call succeeded.");
          // The entry is kept for Unload. An allocation failure raises and turns into
          // QYGW_REG_LOAD_FAULT.
          auto* copy = new (std::nothrow) BrokerEntry{entry};
          if (copy == nullptr || _brokers->append(copy) == nullptr) fail(QYGW_REG_NO_MEMORY);
        });
        return *status != 0;
      });
    }
  } catch (const QXE1_Exception&) {
    // The lock is released, the status set and QYGW_REG_LOAD_FAULT raised again, so callers get an
    // exception, not only a status.
    g_registryLock->Unlock();
    *status = QYGW_REG_LOAD_FAULT;
    QTR1_TRACE_IF(QTR1_ERROR, "Signal caught during Load().");
    QXE1_Allow(QXE1_Thread());
    fail(QYGW_REG_LOAD_FAULT);
  }
  g_registryLock->Unlock();
}

void QYGW_reg_base::Unload(uint32_t* status) {
  *status = 0;
  g_registryLock->Lock();
  try {
    QXE1_Frame frame;
    // Broker entries are unregistered head first, and each is removed even if lb__unregister
    // failed. After the first failure the loop stops and the rest stay.
    while (_brokers->head != nullptr && *status == 0) {
      status__t st = 0;
      lb__unregister(&_brokers->head->payload->entry, &st);
      *status = st;
      _brokers->remove(_brokers->head);
    }
    // Interfaces are unregistered in ring order, but their entries stay. Once the status is
    // nonzero, including from the broker step, the remaining ones are skipped.
    _interfaces->find([&](InterfaceEntry& i) {
      if (*status != 0) return true;
      status__t st = 0;
      rpc__unregister(i.spec, &st);
      *status = st;
      return false;
    });
  } catch (const QXE1_Exception&) {
    g_registryLock->Unlock();
    *status = QYGW_REG_UNLOAD_FAULT;
    QXE1_Allow(QXE1_Thread());
    fail(QYGW_REG_UNLOAD_FAULT);
  }
  g_registryLock->Unlock();
}

void QYGW_reg_base::AddFamily(uint32_t family, uint32_t firstPort, uint32_t portCount,
                              bool anyPort, uint32_t* status) {
  *status = 0;
  // With anyPort, any entry of the family counts as a duplicate; otherwise only an entry with the
  // same first port does.
  if (_sockets->find([&](SocketEntry& s) {
        return static_cast<uint32_t>(s.family) == family &&
               (anyPort || static_cast<uint32_t>(s.port) == firstPort);
      }) != nullptr) {
    *status = QYGW_REG_SOCKET_EXISTS;
    return;
  }
  // The entry gets no address (addrLength 0) until Load binds it.
  auto* s = new (std::nothrow) SocketEntry;
  if (s != nullptr) {
    s->family = static_cast<int32_t>(family);
    s->port = static_cast<int32_t>(firstPort);
    s->portCount = static_cast<int32_t>(portCount);
  }
  // If append fails it has already deleted s.
  if (s == nullptr || _sockets->append(s) == nullptr) *status = QYGW_REG_NO_MEMORY;
}

void QYGW_reg_base::AddSocket(const socket__addr_t* addr, uint32_t length, uint32_t* status) {
  *status = 0;
  // Longer than a socket__addr_t is refused; shorter lengths pass.
  if (addr == nullptr || length > sizeof(socket__addr_t)) {
    *status = QYGW_REG_NO_SOCKET;
    return;
  }
  // Duplicates are found by network address (socket__eq_netaddr); entries without an address never
  // match.
  if (_sockets->find([&](SocketEntry& s) {
        return s.addrLength != 0 && socket__equal(&s.addr, static_cast<uint32_t>(s.addrLength),
                                                  addr, length, socket__eq_netaddr);
      }) != nullptr) {
    *status = QYGW_REG_SOCKET_EXISTS;
    return;
  }
  auto* s = new (std::nothrow) SocketEntry;
  if (s == nullptr) {
    *status = QYGW_REG_NO_MEMORY;
    return;
  }
  s->family = addr->family;
  s->port = static_cast<int32_t>(socket__inq_port(addr, length));
  // The port comes from the address itself, counted as a range of one.
  s->portCount = 1;
  s->addrLength = static_cast<int32_t>(length);
  memcpy(&s->addr, addr, length);
  char name[101];
  uint32_t nameLength = 100, port = 0;
  status__t st = 0;
  socket__to_numeric_name(addr, length, name, &nameLength, &port, &st);
  // The text stays empty when the name conversion or formatting fails, and the entry is still
  // added.
  if (st == 0) QYGW_FormatAddressText(name, port, s->text, sizeof(s->text));
  if (_sockets->append(s) == nullptr) *status = QYGW_REG_NO_MEMORY;
}

void QYGW_reg_base::RemoveFamily(uint32_t family, uint32_t port, uint32_t* status) {
  // Port 0 matches any entry of the family; only the first match in ring order is removed.
  auto* e = _sockets->find([&](SocketEntry& s) {
    return static_cast<uint32_t>(s.family) == family &&
           (port == 0 || static_cast<uint32_t>(s.port) == port);
  });
  *status = e != nullptr ? 0u : uint32_t{QYGW_REG_NOT_FOUND};
  if (e != nullptr) _sockets->remove(e);
}

void QYGW_reg_base::RemoveSocket(const socket__addr_t* addr, uint32_t length, uint32_t* status) {
  // Only the first entry with the same network address is removed.
  auto* e = _sockets->find([&](SocketEntry& s) {
    return s.addrLength != 0 && socket__equal(&s.addr, static_cast<uint32_t>(s.addrLength), addr,
                                              length, socket__eq_netaddr);
  });
  *status = e != nullptr ? 0u : uint32_t{QYGW_REG_NOT_FOUND};
  if (e != nullptr) _sockets->remove(e);
}

const QYGW_reg_base::TypeEntry* QYGW_reg_base::FindType(const uuid__t* type) const {
  // Each registration adds its own type entry, so several can share a UUID; this returns the
  // earliest one added.
  auto* e = _types->find([&](TypeEntry& t) { return uuid__equal(&t.type, type); });
  return e != nullptr ? e->payload : nullptr;
}

uint32_t QYGW_reg_base::BindingPort(const socket__addr_t* addr, uint32_t length,
                                    uint32_t* status) const {
  *status = 0;
  // Matched by network address; after Load the port is the bound one.
  auto* e = _sockets->find([&](SocketEntry& s) {
    return s.addrLength != 0 && socket__equal(&s.addr, static_cast<uint32_t>(s.addrLength), addr,
                                              length, socket__eq_netaddr);
  });
  if (e == nullptr) {
    *status = QYGW_REG_NO_SOCKET;
    return 0;
  }
  return static_cast<uint32_t>(e->payload->port);
}

const QYGW_reg_base::SocketEntry* QYGW_reg_base::FirstOfFamily(uint32_t family) const {
  // The first entry of the family in insertion order.
  auto* e = _sockets->find([&](SocketEntry& s) { return static_cast<uint32_t>(s.family) == family; });
  return e != nullptr ? e->payload : nullptr;
}

QYGW_reg_base::Counts QYGW_reg_base::GetCounts() const {
  // Each count walks its whole ring.
  return Counts{_types->count(),         _objects->count(), _interfaces->count(),
                _registrations->count(), _sockets->count(), _brokers->count()};
}

bool QYGW_reg_base::ViewSocket(int index, SocketView* out) const {
  int k = 0;
  // The index is zero-based in ring order. A negative or too-large index never matches, so false
  // is returned.
  auto* e = _sockets->find([&](SocketEntry&) { return k++ == index; });
  if (e == nullptr) return false;
  const SocketEntry& s = *e->payload;
  *out = SocketView{static_cast<uint32_t>(s.family), static_cast<uint32_t>(s.port),
                    static_cast<uint32_t>(s.portCount), s.wellKnown, s.text};
  return true;
}

// ---- Entry points ----

uint32_t RegisterRpcInterface(const uuid__t* object, const uuid__t* type, rpc__if_spec_t* ifspec,
                              const rpc__server_stub_t* stubs, void* managers,
                              const char* annotation, uint32_t reserved1, uint32_t reserved2,
                              uint32_t lbFlags, uint32_t* status) {
  *status = 0;
  // The first registration creates the registry.
  QYGW_reg_base* r = QYGW_GetRegistry(true);
  if (r == nullptr) {
    *status = QYGW_REG_CREATE_FAILED;
    return 0;
  }
  return r->RegisterInterface(object, type, ifspec, stubs, managers, annotation, reserved1,
                              reserved2, lbFlags, status);
}

void UnregisterRpcInterface(uint32_t registration, uint32_t* status) {
  *status = 0;
  // No registry is created here; without one the status is QYGW_REG_NOT_FOUND.
  QYGW_reg_base* r = QYGW_GetRegistry(false);
  if (r == nullptr)
    *status = QYGW_REG_NOT_FOUND;
  else
    r->UnregisterInterface(registration, status);
}

void LoadRpcRegistrations(uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(false);
  if (r == nullptr)
    *status = QYGW_REG_NOT_FOUND;
  else
    r->Load(status);
}

void UnloadRpcRegistrations(uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(false);
  if (r == nullptr)
    *status = QYGW_REG_NOT_FOUND;
  else
    r->Unload(status);
}

void RegisterRpcFamily(uint32_t family, uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(true);
  if (r == nullptr)
    *status = QYGW_REG_CREATE_FAILED;
  else
    r->AddFamily(family, 0, 0, true, status);
}

void RegisterRpcFamilyPorts(uint32_t family, uint32_t firstPort, uint32_t portCount,
                            uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(true);
  if (r == nullptr)
    *status = QYGW_REG_CREATE_FAILED;
  else
    r->AddFamily(family, firstPort, portCount, false, status);
}

void RegisterRpcSocket(const socket__addr_t* addr, uint32_t length, uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(true);
  if (r == nullptr)
    *status = QYGW_REG_CREATE_FAILED;
  else
    r->AddSocket(addr, length, status);
}

uint32_t GetRpcBindingPort(handle_t binding, uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(false);
  if (r == nullptr) {
    *status = QYGW_REG_NOT_FOUND;
    return 0;
  }
  socket__addr_t addr{};
  uint32_t length = 0;
  status__t st = 0;
  // The binding's address is looked up, then matched against the socket entries by network
  // address.
  rpc__inq_binding(binding, &addr, &length, &st);
  if (st != 0) {
    *status = QYGW_REG_NO_SOCKET;
    return 0;
  }
  return r->BindingPort(&addr, length, status);
}

uint32_t GetRpcFamilyPort(uint32_t family, uint32_t* status) {
  *status = 0;
  QYGW_reg_base* r = QYGW_GetRegistry(false);
  if (r == nullptr) {
    *status = QYGW_REG_NOT_FOUND;
    return 0;
  }
  auto* s = r->FirstOfFamily(family);
  if (s == nullptr) {
    *status = QYGW_REG_NO_SOCKET;
    return 0;
  }
  // The port as recorded: the requested first port before Load, the bound port after it.
  return static_cast<uint32_t>(s->port);
}

const char* GetRpcFamilyAddress(uint32_t family) {
  // This may create the registry. The returned pointer is the entry's text, which stays empty
  // until formatted.
  QYGW_reg_base* r = QYGW_GetRegistry(true);
  if (r == nullptr) return nullptr;
  auto* s = r->FirstOfFamily(family);
  return s != nullptr ? s->text : nullptr;
}
