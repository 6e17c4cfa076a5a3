/*
 * Keeps node bindings in an ordered array keyed by node name (compared with QYOGX_strcmp) and
 * guarded by the array's reader and writer lock. AddRegistration decides, for each node, whether a
 * new binding is inserted, replaces a HostBind or not-ready binding, merges into a binding of the
 * same kind, or is refused. ReadRegistrationFile sends every parsed record through that same path.
 * The list holds one use of each stored binding and releases it on removal, replacement or
 * destruction. One process-wide list is created once; the QYOGX_* wrappers below return a fixed
 * code, or trace an error, while it does not exist.
 */
#include "RegistrationList.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "RPCBind.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ypzreglt", "01.00");

const char kRegistrationFileName[] = "ypzndlst";

namespace {

enum { kGrowStep = 50 };

// The array key is the binding's own node string, so an entry must leave the array before its
// binding is released. That is why every removal here calls RemoveEntry before Release. The const
// is cast away because AddEntry takes void*.
void* keyOf(RegBind* b) { return const_cast<char*>(b->node()); }

}  // namespace

RegistrationList::RegistrationList() : OrderedArray(QYOGX_strcmp, kGrowStep) {}

RegistrationList::~RegistrationList() {
  // Walks from the last index down, so each RemoveEntry leaves the lower indices unchanged.
  WriterLock();
  for (int i = Count() - 1; i >= 0; --i) {
    RegBind* b = at(i);
    RemoveEntry(b->node());
    b->Release();
  }
  WriterUnlock();
}

int RegistrationList::AddRegistration(RegBind* binding) {
  WriterLock();
  int rc;
  // The lookup and the insert or replace happen under one writer lock, so no other thread can
  // register the node in between.
  auto* old = static_cast<RegBind*>(FindEntry(binding->node()));
  if (old == nullptr) {
    rc = AddEntry(keyOf(binding), binding);
  } else if (old->kind() == REGBIND_HOST || old->kind() == REGBIND_RPC_NOT_READY) {
    RemoveEntry(old->node());
    old->Release();
    rc = AddEntry(keyOf(binding), binding);
  } else if (old->kind() == binding->kind()) {
    // The stored binding keeps its place and takes the new one's address data. The caller still
    // holds its use of binding and must release it, as ReadRegistrationFile does.
    old->NewBindAddress(*binding);
    rc = REGLIST_MERGED;
  } else {
    // The kind differs and the stored binding is not replaceable, so nothing changes and the
    // caller keeps its use.
    rc = REGLIST_OTHER_KIND;
  }
  WriterUnlock();
  return rc;
}

int RegistrationList::RemoveRegistration(const char* node) {
  WriterLock();
  auto* old = static_cast<RegBind*>(FindEntry(node));
  int rc = REGLIST_NOT_FOUND;
  if (old != nullptr) {
    RemoveEntry(node);
    old->Release();
    rc = REGLIST_OK;
  }
  WriterUnlock();
  return rc;
}

int RegistrationList::FindRegistration(const char* node, RegBindRef* binding) {
  ReaderLock();
  // The counted use is taken while the reader lock is still held, so a concurrent removal cannot
  // release the binding out from under the caller.
  auto* b = static_cast<RegBind*>(FindEntry(node));
  *binding = RegBindRef::Share(b);
  ReaderUnlock();
  return b ? REGLIST_OK : REGLIST_NOT_FOUND;
}

int RegistrationList::UpdateRegistration(const char* node, int (*fn)(void*, RegBind*),
                                         void* user) {
  WriterLock();
  auto* b = static_cast<RegBind*>(FindEntry(node));
  // fn's answer is returned as is, so an answer of 2 looks the same as REGLIST_NOT_FOUND.
  int rc = b ? fn(user, b) : REGLIST_NOT_FOUND;
  WriterUnlock();
  return rc;
}

int RegistrationList::ForEachRegistration(int (*fn)(void*, RegBind*), void* user) {
  ReaderLock();
  int rc = 0;
  // Stops at the first nonzero answer. An empty list returns 0 without calling fn.
  for (int i = 0; i < Count() && rc == 0; ++i) rc = fn(user, at(i));
  ReaderUnlock();
  return rc;
}

int RegistrationList::GetMatchingEntries(uint32_t* cursor, uint32_t count, uint32_t* returned,
                                         OGX_NCS_NodeEntry* entries) {
  ReaderLock();
  uint32_t total = static_cast<uint32_t>(Count());
  uint32_t start = *cursor;
  uint32_t i = 0;
  // start < total is tested first, so the unsigned total - start cannot wrap. A cursor at or past
  // the end fills nothing and resets the cursor to 0.
  for (; start < total && i < count && i < total - start; ++i) {
    RegBind* b = at(static_cast<int>(start + i));
    OGX_NCS_NodeEntry& e = entries[i];
    // Each entry is zeroed, and each copy is limited to one byte less than its field, so the last
    // byte of every string field stays zero.
    memset(&e, 0, sizeof e);
    RegBindCopy(e.node, b->node(), sizeof e.node - 1);
    RegBindCopy(e.second, b->ProxyAddress(), sizeof e.second - 1);
    RegBindCopy(e.text, b->affinity(), sizeof e.text - 1);
    e.value = b->level();
  }
  *returned = i;
  *cursor = (start < total && i < total - start) ? start + i : 0;
  ReaderUnlock();
  return 0;
}

uint32_t RegistrationList::WriteRegistrationFile(const char* path) {
  QTR1_FUNCTION("RegistrationList::WriteRegistrationFile");
  // Mode "w" empties the file; it is then rewritten from the whole list in key order.
  FILE* file = fopen(path, "w");
  if (file == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open %s, status = %d", path, errno);
    return YPZ_FILE_OPEN_FAILED;
  }
  ReaderLock();
  int rc = 0;
  for (int i = 0; i < Count() && rc == 0; ++i) {
    // The first nonzero write result ends the loop and becomes the result.
    rc = at(i)->writeRegistration(file);
    QTR1_TRACE_IF(QTR1_STORAGE, "Wrote entry %d of %d node: %s, status = %d", i + 1, Count(),
                  at(i)->node(), rc);
  }
  ReaderUnlock();
  // A full disk shows only when the buffer is flushed.
  if (fclose(file) != 0 && rc == 0) rc = errno ? errno : EIO;
  return static_cast<uint32_t>(rc);
}

uint32_t RegistrationList::AppendRegistration(const char* path, RegBind* binding) {
  QTR1_FUNCTION("RegistrationList::AppendRegistration");
  FILE* file = fopen(path, "a");
  if (file == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open %s, status = %d", path, errno);
    return YPZ_FILE_OPEN_FAILED;
  }
  ReaderLock();
  // Only this one record is added at the end of the file; the list is not changed, and the binding
  // need not be in it.
  int rc = binding->writeRegistration(file);
  ReaderUnlock();
  if (fclose(file) != 0 && rc == 0) rc = errno ? errno : EIO;
  return static_cast<uint32_t>(rc);
}

uint32_t RegistrationList::ReadRegistrationFile(const char* path) {
  QTR1_FUNCTION("RegistrationList::ReadRegistrationFile");
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error opening %s, status = %d", path, errno);
    return YPZ_FILE_OPEN_FAILED;
  }
  // Each record is a line starting with '*', then a line holding the numeric kind, then whatever
  // fields that kind's constructor reads from in.
  RegLineReader in(file);
  uint32_t rc = 0;
  bool merged = false;
  for (;;) {
    char star[10];
    if (!in.Line(star, sizeof star - 1)) break;  // the end: success
    if (star[0] != '*') {
      QTR1_TRACE_IF(QTR1_ERROR, "Each entry must start with *!");
      rc = YPZ_FILE_BAD_RECORD;
      break;
    }
    char kindText[32];
    if (!in.Line(kindText, sizeof kindText - 1)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error reading registration file, status = %d", ferror(file));
      rc = YPZ_FILE_OPEN_FAILED;
      break;
    }
    char* end = nullptr;
    long kind = strtol(kindText, &end, 10);
    RegBind* b = nullptr;
    // strtol must consume the whole line, so "12x" or an empty line leaves b null. Only the three
    // kinds listed are built; any other kind, not-ready included, is rejected as a bad record.
    if (end != kindText && *end == 0) {
      if (kind == REGBIND_HOST) b = new HostBind(in);
      else if (kind == REGBIND_RPC) b = new RPCBind(in);
      else if (kind == REGBIND_SUBNODE) b = new SubnodeBind(in);
    }
    if (b == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unknown registration kind <%s>", kindText);
      rc = YPZ_FILE_BAD_RECORD;
      break;
    }
    // A record cut short by the end of the file.
    if (!in.ok()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error reading registration file, status = %d", ferror(file));
      b->Release();
      rc = YPZ_FILE_OPEN_FAILED;
      break;
    }
    // Records added before a failing one stay in the list; a REGLIST_OTHER_KIND answer ends the
    // read with 4 as the result.
    int added = AddRegistration(b);
    // The node was already registered with the same kind. The stored binding took the record's
    // data, so the parsed copy is released and the file is rewritten once at the end.
    if (added == REGLIST_MERGED) {
      b->Release();
      merged = true;
    } else if (added != REGLIST_OK) {
      b->Release();
      rc = static_cast<uint32_t>(added);
      break;
    }
  }
  fclose(file);
  if (merged) {
    // The rewrite happens even when reading stopped on an error, and it writes exactly what the
    // list now holds. An earlier read error keeps priority over the rewrite's result.
    uint32_t written = WriteRegistrationFile(path);
    if (rc == 0) rc = written;
  }
  return rc;
}

void RegistrationList::PrintThis(bool contents) {
  QTR1_FUNCTION("RegistrationList::PrintThis");
  ReaderLock();
  QTR1_Printf(&qtr1_entry, "\t>>> Count = %d\n", Count());
  if (contents) {
    QTR1_Printf(&qtr1_entry, "\tContents:");
    for (int i = 0; i < Count(); ++i) QTR1_Printf(&qtr1_entry, "\t\tNode: %s\n", at(i)->node());
  }
  QTR1_Printf(&qtr1_entry, ">>> End of RegistrationList\n");
  ReaderUnlock();
}

// ---- The process-wide list ---------------------------------------------

namespace {

// Stored with release ordering after construction and read with acquire ordering, so a thread that
// sees the pointer also sees a fully built list. The list is never deleted here.
std::atomic<RegistrationList*> g_list{nullptr};
QKV1_Once g_listOnce;

void createList(void*) {
  // Called first so the binding lock exists before any binding can be registered.
  QYOGX_BindingLock();
  g_list.store(new RegistrationList, std::memory_order_release);
}

// Null until QYOGX_CreateRegistrationList has run; each wrapper reads it again on every call.
RegistrationList* list() { return g_list.load(std::memory_order_acquire); }

}  // namespace

void QYOGX_CreateRegistrationList() { QKV1_InitializeOnce(&g_listOnce, createList, nullptr); }

int QYOGX_FindRegistration(const char* node, RegBindRef* binding) {
  RegistrationList* l = list();
  if (l == nullptr) {
    // The reference is emptied, so a caller never keeps an earlier binding on this failure.
    binding->reset();
    return REGLIST_NO_LIST;
  }
  return l->FindRegistration(node, binding);
}

int QYOGX_AddRegistration(RegBind* binding) {
  RegistrationList* l = list();
  return l ? l->AddRegistration(binding) : REGLIST_NO_LIST;
}

int QYOGX_RemoveRegistration(const char* node) {
  RegistrationList* l = list();
  return l ? l->RemoveRegistration(node) : REGLIST_NO_LIST;
}

int QYOGX_ForEachRegistration(int (*fn)(void*, RegBind*), void* user) {
  RegistrationList* l = list();
  return l ? l->ForEachRegistration(fn, user) : REGLIST_NO_LIST;
}

int QYOGX_UpdateRegistration(const char* node, int (*fn)(void*, RegBind*), void* user) {
  RegistrationList* l = list();
  return l ? l->UpdateRegistration(node, fn, user) : REGLIST_NO_LIST;
}

int QYOGX_NodeLookup(uint32_t* cursor, uint32_t count, uint32_t* returned,
                     OGX_NCS_NodeEntry* entries) {
  RegistrationList* l = list();
  if (l == nullptr) {
    *returned = 0;
    // With no list nothing is returned, and the cursor is left as it was.
    return 0;
  }
  return l->GetMatchingEntries(cursor, count, returned, entries);
}

uint32_t QYOGX_ReadRegistrationFile(const char* path) {
  RegistrationList* l = list();
  // With no list the answer is 0, the same as success.
  return l ? l->ReadRegistrationFile(path) : 0;
}

uint32_t QYOGX_AppendRegistration(const char* path, RegBind* binding) {
  RegistrationList* l = list();
  return l ? l->AppendRegistration(path, binding) : 0;
}

uint32_t QYOGX_WriteRegistrationFile(const char* path) {
  RegistrationList* l = list();
  return l ? l->WriteRegistrationFile(path) : 0;
}

void QYOGX_PrintRegistration(bool contents) {
  QTR1_FUNCTION("QYOGX_PrintRegistration");
  RegistrationList* l = list();
  if (l == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Registration list object not available");
    return;
  }
  l->PrintThis(contents);
}

int YPZ_GetRegistration(const char* target, handle_t* handle) {
  QTR1_FUNCTION("YPZ_GetRegistration");
  if (target == nullptr || target[0] == 0) {
    QTR1_Printf(&qtr1_entry, "Input target is null or empty!");
    return 1;
  }
  if (handle == nullptr) {
    QTR1_Printf(&qtr1_entry, "Input parm in_handle is null!");
    return 1;
  }
  *handle = nullptr;
  QTR1_TRACE_IF(QTR1_DETAIL, "Input target is '%s'", target);
  RegBindRef b;
  // Any nonzero lookup answer, including REGLIST_NO_LIST, becomes 207.
  if (QYOGX_FindRegistration(target, &b) != 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "No registration found for target '%s'!", target);
    return 207;
  }
  switch (b->kind()) {
    case REGBIND_RPC: {
      auto* rpc = static_cast<RPCBind*>(b.get());
      // Without an address length no bind is attempted.
      if (rpc->addressLength() == 0) {
        QTR1_Printf(&qtr1_entry, "Invalid socket len %u, target '%s'!", rpc->addressLength(),
                    target);
        return 64;
      }
      status__t st = 0;
      // Each call binds afresh from the stored socket address with a nil object UUID; the handle
      // goes to the caller.
      handle_t h = rpc__bind(&uuid__nil, &rpc->address(), rpc->addressLength(), &st);
      if (st != 0) {
        QTR1_Printf(&qtr1_entry, "rpc__bind() failed, node '%s', error: 0x%x ", target, st);
        return 153;
      }
      QTR1_TRACE_IF(QTR1_DETAIL, "copy_bind addr_len %u, node '%s'", rpc->addressLength(),
                    target);
      *handle = h;
      return 0;
    }
    case REGBIND_SUBNODE:
    // Kind 3 is answered the same as a subnode.
    case 3:
      QTR1_TRACE_IF(QTR1_FLOW, "Target '%s' not a heartbeat node!", target);
      return 55;
    case REGBIND_HOST:
    case REGBIND_RPC_NOT_READY:
      QTR1_TRACE_IF(QTR1_FLOW, "Target '%s' not online.", target);
      return 60;
    default:
      QTR1_TRACE_IF(QTR1_ERROR, "Unknown RegBind object type %d, target '%s'!", b->kind(),
                    target);
      return 64;
  }
}

// The same contract as YPZ_GetRegistration, under another name.
int YGWCOMAG(const char* target, handle_t* handle) { return YPZ_GetRegistration(target, handle); }
