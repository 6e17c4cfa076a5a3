/*
 * Implements the manager routines that the proxy interface's server stubs call, and the table that
 * hands them to the stubs. Register reads the caller's socket address, sets the port the caller
 * reported, wraps it in an RPC binding and adds that to the registration list. It then hands
 * whichever binding the list kept to the registration call-backs. Register_Subnode splits a
 * delimited list of names and, for each name, updates, replaces or creates a subnode binding under
 * the parent before running the call-backs. Stopped and Sample answer that no request matches, and
 * Sample frees the rows it was given. NodeLookup pages through the list with a caller-held cursor;
 * the other operations only check the caller's address and answer not supported.
 */
#include "OGX_ProxyManagers.h"

#include <cstring>
#include <memory>

#include "OGX_StandaloneProxy.h"
#include "OGX_Utilities.h"
#include "RPCBind.h"
#include "RegistrationList.h"
#include "qtr1.h"

QTR1_UNIT("ypzprmgr", "01.00");

// The entries must stay in the order of OGX_ProxyManagerEpv's slots; moving one would route an
// operation to the wrong routine.
OGX_ProxyManagerEpv OGX_ProxyManagerTable = {
    OGX_NCS_Register,    OGX_Stopped,         OGX_NCS_Sample,
    OGX_Register_Subnode, OGX_NCS_NodeLookup, OGX_NCS_Register_Ex,
    OGX_NCS_RequestList, OGX_NCS_RequestList_Ack, OGX_NCS_Register_Ex_v1};

namespace {

// Both the blank and the comma end a subnode name in Register_Subnode's list.
const char kSubnodeDelimiters[] = " ,";

// The caller's socket address, with the port it reported when `port` is
// given (a value outside 0 to 65535, negative ones too, is refused); the
// run time's status, traced.
status__t callerAddress(handle_t h, const int32_t* port, socket__addr_t* addr, uint32_t* length) {
  *length = sizeof *addr;
  status__t st = 0;
  // `length` goes in as the room in `addr`, and the same variable is what set_port receives
  // afterwards.
  rpc__inq_binding(h, addr, length, &st);
  if (st != 0) return status_message(st, "Call to inq_binding failed");
  // With a null port, as in the not-supported routines, the address keeps the port that came with
  // the binding.
  if (port != nullptr) {
    socket__set_port(addr, *length, static_cast<uint32_t>(*port), &st);
    if (st != 0) return status_message(st, "Call to set port failed");
  }
  return 0;
}

// What a subnode registration through its parent changes.
struct SubnodeUpdate {
  // The thru-node that an existing subnode binding must already name for it to be updated in
  // place.
  const char* parent;
  const char* product;
  const char* versionText;
  int32_t level;
  // True only for the exact text "Y" (see registerSubnode); "y" or "YES" gives false.
  bool update;  // flag "Y"
};

// Under the list's writer lock: 0 when the node is a subnode of the same
// parent (updated with "Y"), 1 when it is registered otherwise.
int updateSubnode(void* user, RegBind* b) {
  auto* u = static_cast<SubnodeUpdate*>(user);
  const char* old = b->parent();
  // Any binding that is not a subnode, has no parent, or names another parent gives 1, and
  // registerSubnode then replaces it.
  if (b->kind() != REGBIND_SUBNODE || old == nullptr || strcmp(old, u->parent) != 0) return 1;
  // With a flag other than "Y", a matching subnode is left unchanged but still answers 0.
  if (u->update) static_cast<SubnodeBind*>(b)->Update(u->product, u->versionText, u->level);
  return 0;
}

// Runs on the parent's binding: it marks the parent as having subnodes and copies the parent's
// level out, so every subnode of one call gets that level.
int markParent(void* level, RegBind* b) {
  b->setHasSubnodes();
  *static_cast<int32_t*>(level) = b->level();
  return 0;
}

void registerSubnode(const char* token, const char* parent, const char* affinity,
                     const char* product, const char* versionText, int32_t level,
                     const char* flag) {
  QTR1_FUNCTION("OGX_Register_Subnode");
  QTR1_TRACE_IF(QTR1_FLOW, "Registering subnode [%s]", token);
  // `flag` is read as a string here and must not be null.
  SubnodeUpdate u{parent, product, versionText, level, flag[0] == 'Y' && flag[1] == 0};
  // The result is updateSubnode's 0 or 1; any other result leaves `b` empty, so a fresh binding is
  // made below.
  int rc = QYOGX_UpdateRegistration(token, updateSubnode, &u);
  RegBindRef b;
  if (rc == 1) {
    // Registered under another parent: the old binding goes, a new one comes.
    QYOGX_RemoveRegistration(token);
  } else if (rc == 0) {
    // The updated binding is fetched so that the call-backs see it; if the lookup finds nothing,
    // `b` stays empty and a new binding is made.
    QYOGX_FindRegistration(token, &b);
  }
  if (!b) {
    // `mine` holds the creation use and `b` holds a second use, so the binding outlives this block
    // even when the list refuses it.
    RegBindRef mine(new SubnodeBind(token, parent, affinity, product, versionText, level));
    b = RegBindRef::Share(mine.get());
    // On REGLIST_OK the creation use passes to the list; otherwise `mine` drops it, and the
    // call-backs get a binding that only `b` keeps alive.
    if (QYOGX_AddRegistration(mine.get()) == REGLIST_OK) mine.release();
  }
  // The caller's flag text goes to the call-backs unchanged, whatever updateSubnode made of it.
  OGX_RunRegistrationCallbacks(b.get(), flag);
}

}  // namespace

int32_t OGX_NCS_Register(handle_t h, const char* node, const char* affinity, int32_t port,
                         int32_t version, int32_t level) {
  QTR1_FUNCTION("OGX_NCS_Register");
  socket__addr_t addr;
  uint32_t length = 0;
  // The caller's reported port replaces the port of the bound address, so the binding points at
  // the agent's own listener.
  status__t st = callerAddress(h, &port, &addr, &length);
  // The run time's status is the answer when the caller's address cannot be read.
  if (st != 0) QTR1_RETURN(static_cast<int32_t>(st));
  QTR1_TRACE_IF(QTR1_FLOW, "Register %s[%d] running OGX manager V%d[%x]\n", node, port, version,
                level);
  // A new binding is made on every call, even for a node that is already registered; the list
  // decides between keeping, merging or refusing it.
  RegBindRef mine(new RPCBind(node, version, level, affinity, &addr, length, nullptr));
  RegBindRef handed = RegBindRef::Share(mine.get());
  int rc = QYOGX_AddRegistration(mine.get());
  if (rc == REGLIST_OK) {
    mine.release();  // the list's use now
  } else if (rc == REGLIST_MERGED) {
    // The kept binding took the new data; the new one goes after the call.
    QYOGX_FindRegistration(mine->node(), &handed);
  }
  // With 4 the new binding is handed to the call-backs and then released.
  if (handed) OGX_RunRegistrationCallbacks(handed.get(), "Y");
  // The answer is 0 whatever the list said, once the address was read.
  QTR1_RETURN(int32_t{0});
}

// Neither the request id nor the reason is looked at.
void OGX_Stopped(handle_t, OGX_NCS_RequestId*, int32_t, int32_t* status) {
  QTR1_FUNCTION("OGX_Stopped");
  // No request implementation exists in this process yet.
  QTR1_TRACE_IF(QTR1_FLOW, "Stopped command arrived with no matching request.");
  *status = static_cast<int32_t>(YPZ_NO_REQUEST);
}

void OGX_NCS_Sample(handle_t, OGX_NCS_RequestId* request, OGX_NCS_Sample_Data_t* rows,
                    int32_t* status) {
  QTR1_FUNCTION("OGX_NCS_Sample");
  *status = 0;
  QTR1_TRACE_IF(QTR1_FLOW, "Sample <%u,%u> arrived with no matching request.", request->word[0],
                request->word[1]);
  // The rows are the manager's: without a request nobody takes them.
  delete[] rows->rows;
  // Nulling the pointer keeps any later reader of `rows` from seeing freed storage.
  rows->rows = nullptr;
  *status = static_cast<int32_t>(YPZ_NO_REQUEST);
}

int32_t OGX_Register_Subnode(handle_t, const char* parent, int16_t listLength, const char* list,
                             const char* affinity, const char* product, const char* versionText,
                             const char* flag) {
  QTR1_FUNCTION("OGX_Register_Subnode");
  // The level stays 0 when no parent is named or the parent is not registered.
  int32_t level = 0;
  if (parent != nullptr && parent[0] != 0) QYOGX_UpdateRegistration(parent, markParent, &level);
  // A null parent becomes the empty string, so the tracing and the strcmp in updateSubnode never
  // see null.
  if (parent == nullptr) parent = "";
  // The list's own bytes, terminated; nothing beyond listLength is read.
  size_t n = listLength > 0 && list ? strnlen(list, size_t(listLength)) : 0;
  // At least one byte is allocated, so a null or empty list becomes "" and the loop below ends at
  // once.
  std::unique_ptr<char[]> copy(new char[n + 1]);
  memcpy(copy.get(), list, n);
  copy[n] = 0;
  QTR1_TRACE_IF(QTR1_DETAIL, "SubnodeList allocated at <%p>", static_cast<void*>(copy.get()));
  QTR1_TRACE_IF(QTR1_DETAIL, "Registering w/ p:%s v:%s r:%s aff:%s\n", product, versionText, flag,
                affinity);
  const char* at = copy.get();
  // Each pass either skips an overlong name or takes one token and moves `at` past it; `at` never
  // moves back.
  while (at != nullptr && *at != 0) {
    size_t length = strcspn(at, kSubnodeDelimiters);
    // A token counts only with a delimiter behind it.
    if (at[length] == 0) break;
    // A name that cannot fit in `token` together with its terminator is skipped along with the
    // delimiters after it.
    if (length >= REGBIND_NODE_FIELD) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Subnode name of %u characters too long, %d max, thrunode <%s>, skipped.",
                    unsigned(length), int(REGBIND_NODE_FIELD - 1), parent);
      // The scan moves past the name and the delimiters after it without copying anything.
      at += length;
      at += strspn(at, kSubnodeDelimiters);
      continue;
    }
    char token[REGBIND_NODE_FIELD];
    at = NextDelimitedToken(token, sizeof token, at, kSubnodeDelimiters);
    // An empty token is skipped, and the scan goes on from where NextDelimitedToken left `at`.
    if (token[0] == 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Empty subnode string found, thrunode <%s>, continuing.", parent);
      continue;
    }
    registerSubnode(token, parent, affinity, product, versionText, level, flag);
  }
  // The answer is 0 even when names were skipped.
  QTR1_RETURN(int32_t{0});
}

int32_t OGX_NCS_NodeLookup(handle_t, int32_t* cursor, OGX_NCS_NodeEntry*, int16_t wanted,
                           int16_t* last, OGX_NCS_NodeEntry* entries) {
  // The cursor is the caller's resume point: QYOGX_NodeLookup advances it, and the new value goes
  // back so that the next call continues from there.
  uint32_t at = static_cast<uint32_t>(*cursor);
  uint32_t returned = 0;
  // A zero or negative `wanted` asks for no entries.
  QYOGX_NodeLookup(&at, wanted > 0 ? uint32_t(wanted) : 0, &returned, entries);
  *cursor = static_cast<int32_t>(at);
  *last = static_cast<int16_t>(returned);
  return 0;
}

int32_t OGX_NCS_Register_Ex(handle_t h, const char* node, const char*, int32_t port,
                            int32_t version, int32_t level, int32_t situations, int32_t* out1,
                            int32_t* out2, int32_t* out3, int32_t* inOut1, int32_t* inOut2,
                            int16_t* s1, int16_t* s2, uint8_t* bytes) {
  // Every out value is zeroed before the address check, so the caller reads zeros even when a
  // status is returned.
  QTR1_FUNCTION("OGX_NCS_Register_Ex");
  *out1 = *out2 = *out3 = *inOut1 = *inOut2 = 0;
  *s1 = *s2 = 0;
  bytes[0] = 0;
  socket__addr_t addr;
  uint32_t length = 0;
  status__t st = callerAddress(h, &port, &addr, &length);
  if (st != 0) return static_cast<int32_t>(st);
  QTR1_TRACE_IF(QTR1_FLOW, "Called by %s[%d] running OGX manager V%d[%x] %u situations.\n", node,
                port, version, level, unsigned(situations));
  QTR1_TRACE_IF(QTR1_FLOW, "This function not supported!");
  return static_cast<int32_t>(YPZ_NOT_SUPPORTED);
}

int32_t OGX_NCS_Register_Ex_v1(handle_t h, const char* node, const char*, int32_t port,
                               int32_t version, int32_t level, int32_t situations,
                               int32_t* out1, int32_t* out2, int32_t* out3, int32_t* inOut1,
                               int32_t* inOut2, OGX_NCS_RegEx_WorkA_t*) {
  QTR1_FUNCTION("OGX_NCS_Register_Ex_v1");
  *out1 = *out2 = *out3 = *inOut1 = *inOut2 = 0;
  socket__addr_t addr;
  uint32_t length = 0;
  status__t st = callerAddress(h, &port, &addr, &length);
  if (st != 0) return static_cast<int32_t>(st);
  QTR1_TRACE_IF(QTR1_FLOW, "Called by %s[%d] running OGX manager V%d[%x] %u situations.\n", node,
                port, version, level, unsigned(situations));
  QTR1_TRACE_IF(QTR1_FLOW, "This function not supported!");
  return static_cast<int32_t>(YPZ_NOT_SUPPORTED);
}

namespace {

int32_t requestListNotSupported(handle_t h, const char* node) {
  QTR1_FUNCTION("OGX_NCS_RequestList");
  socket__addr_t addr;
  uint32_t length = 0;
  // No port is passed, so the caller's address is only read and never changed.
  status__t st = callerAddress(h, nullptr, &addr, &length);
  if (st != 0) return static_cast<int32_t>(st);
  QTR1_TRACE_IF(QTR1_FLOW, "Called from %s \n", node);
  QTR1_TRACE_IF(QTR1_FLOW, "This function not supported!");
  return static_cast<int32_t>(YPZ_NOT_SUPPORTED);
}

}  // namespace

int32_t OGX_NCS_RequestList(handle_t h, const char* node, int32_t, OGX_NCS_RequestList_t*) {
  return requestListNotSupported(h, node);
}

int32_t OGX_NCS_RequestList_Ack(handle_t h, const char* node, int32_t, OGX_NCS_RequestList_t*) {
  return requestListNotSupported(h, node);
}
