// Server registrations: interfaces with their managers per type, and the
// objects' types.
#include <mutex>
#include <vector>

#include "server_internal.h"

using namespace yrp;

namespace {

// One manager of an interface: the stub table and entry vector serving objects of `type`.
struct Manager {
  uuid__t type;
  const rpc__server_stub_t* stubs;
  void* epv;
};
// An interface keyed by id; vers and opcnt come from the spec that first registered it.
struct Interface {
  const rpc__if_spec_t* spec;
  uuid__t id;
  uint32_t vers;
  uint16_t opcnt;
  std::vector<Manager> managers;
};

// Guards both tables below.
std::mutex g_regMutex;
std::vector<Interface> g_interfaces;
std::vector<std::pair<uuid__t, uuid__t>> g_objects;  // object, type

}  // namespace

// Finds the object's type, which is nil for an unregistered object, then the interface by id. A
// version mismatch or an opnum at or past opcnt is rejected. A manager of that type gives its
// stub, and a null stub counts as an opnum out of range. With no matching manager the result is
// rpc__s_unknown_if.
Dispatch yrp::lookup(const Header& h) {
  Dispatch d;
  std::lock_guard<std::mutex> lock(g_regMutex);
  uuid__t type = uuid__nil;
  for (auto& o : g_objects)
    if (uuid__equal(&o.first, &h.object)) type = o.second;
  for (Interface& i : g_interfaces) {
    if (!uuid__equal(&i.id, &h.interfaceId)) continue;
    if (i.vers != h.interfaceVersion) {
      d.reject = rpc__s_wrong_version;
      return d;
    }
    if (h.opnum >= i.opcnt) {
      d.reject = rpc__s_op_rng_error;
      return d;
    }
    for (Manager& m : i.managers) {
      if (uuid__equal(&m.type, &type)) {
        d.stub = m.stubs[h.opnum];
        d.epv = m.epv;
        if (d.stub == nullptr) d.reject = rpc__s_op_rng_error;
        return d;
      }
    }
  }
  d.reject = rpc__s_unknown_if;
  return d;
}

// Registering an object again only changes its type.
void rpc__register_object(const uuid__t* object, const uuid__t* type, status__t* st) {
  *st = 0;
  std::lock_guard<std::mutex> lock(g_regMutex);
  for (auto& o : g_objects) {
    if (uuid__equal(&o.first, object)) {
      o.second = *type;
      return;
    }
  }
  g_objects.emplace_back(*object, *type);
}

void rpc__register_mgr(const uuid__t* type, const rpc__if_spec_t* ifspec,
                       const rpc__server_stub_t* stubs, void* mgrEpv, status__t* st) {
  *st = 0;
  if (ifspec == nullptr || stubs == nullptr) {
    *st = rpc__s_bad_handle;
    return;
  }
  std::lock_guard<std::mutex> lock(g_regMutex);
  Interface* found = nullptr;
  for (Interface& i : g_interfaces)
    if (uuid__equal(&i.id, &ifspec->id)) found = &i;
  if (found == nullptr) {
    g_interfaces.push_back(Interface{ifspec, ifspec->id, ifspec->vers, ifspec->opcnt, {}});
    // Taken after push_back, so a reallocation cannot leave it dangling.
    found = &g_interfaces.back();
  }
  // Registering an interface and type again replaces their manager.
  for (Manager& m : found->managers) {
    if (uuid__equal(&m.type, type)) {
      m.stubs = stubs;
      m.epv = mgrEpv;
      found->spec = ifspec;
      return;
    }
  }
  found->managers.push_back(Manager{*type, stubs, mgrEpv});
}

// Removes the interface with every manager it has; a null spec or an unknown id leaves
// rpc__s_if_not_registered.
void rpc__unregister(const rpc__if_spec_t* ifspec, status__t* st) {
  *st = rpc__s_if_not_registered;
  if (ifspec == nullptr) return;
  std::lock_guard<std::mutex> lock(g_regMutex);
  for (auto it = g_interfaces.begin(); it != g_interfaces.end(); ++it) {
    if (uuid__equal(&it->id, &ifspec->id)) {
      g_interfaces.erase(it);
      *st = 0;
      return;
    }
  }
}
