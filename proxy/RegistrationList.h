// The registration list: every registered node's binding, keyed by node
// name, with the registration file, and the process-wide list behind the
// QYOGX_* entries.
//
// Locking: the array's reader and writer lock. Additions and removals take
// the writer lock; lookups, paging and file writing the reader lock.
// Bindings are reached through counted uses (RegBind.h), never through a
// pointer kept after the lock is released.
#pragma once

#include <cstdint>

#include "OGX_ProxyInterface.h"
#include "OrderedArray.h"
#include "RegBind.h"
#include "yrp.h"

enum : int {
  REGLIST_OK = 0,
  REGLIST_NO_LIST = 1,      // process-wide entries: no list exists
  REGLIST_NOT_FOUND = 2,
  REGLIST_MERGED = 3,       // the node's binding took the new one's data
  REGLIST_OTHER_KIND = 4,   // the node is registered with another kind
};

enum : uint32_t {
  YPZ_FILE_OPEN_FAILED = 0x210102c2,
  YPZ_FILE_BAD_RECORD = 0x210102c3,
};

// The registration file's default name, in the working directory.
extern const char kRegistrationFileName[];

class RegistrationList : public OrderedArray {
 public:
  RegistrationList();
  /// Releases the list's use of every binding.
  ~RegistrationList() override;

  /// 0 when added: the list then owns the caller's use of `binding`. 3 when
  /// the node's binding of the same kind took the new one's data, 4 when
  /// the node has a binding of another kind: the caller keeps its use. A
  /// HostBind or RPCBindNotReady of the node is replaced (its use released).
  int AddRegistration(RegBind* binding);
  /// 0, or 2 when the node is not registered.
  int RemoveRegistration(const char* node);
  /// 0 and a use of the node's binding, or 2.
  int FindRegistration(const char* node, RegBindRef* binding);
  /// fn(user, binding) on the node's binding under the writer lock, so that
  /// readers never see it half changed: fn's answer, or 2 when the node is
  /// not registered.
  int UpdateRegistration(const char* node, int (*fn)(void* user, RegBind* binding), void* user);
  /// fn(user, binding) in key order until it answers nonzero; that answer,
  /// or 0. REQUIRES: fn does not add or remove registrations.
  int ForEachRegistration(int (*fn)(void* user, RegBind* binding), void* user);
  /// Fills at most `count` entries from position *cursor on; *returned is
  /// the number filled; *cursor moves on by it while entries remain, else
  /// goes back to 0. Result 0.
  int GetMatchingEntries(uint32_t* cursor, uint32_t count, uint32_t* returned,
                         OGX_NCS_NodeEntry* entries);

  /// Registration file: 0, 0x210102c2 when the file cannot be opened or
  /// read, 0x210102c3 for a malformed record, or a write's error number.
  uint32_t WriteRegistrationFile(const char* path);
  uint32_t ReadRegistrationFile(const char* path);
  uint32_t AppendRegistration(const char* path, RegBind* binding);

  void PrintThis(bool contents);

 private:
  RegBind* at(int index) const { return static_cast<RegBind*>((*this)[index]); }
};

// The process-wide list. QYOGX_CreateRegistrationList creates it once (and
// the binding lock); the others answer as shown when it does not exist.
void QYOGX_CreateRegistrationList();
int QYOGX_FindRegistration(const char* node, RegBindRef* binding);          // 1
int QYOGX_AddRegistration(RegBind* binding);                                // 1
int QYOGX_RemoveRegistration(const char* node);                             // 1
int QYOGX_ForEachRegistration(int (*fn)(void*, RegBind*), void* user);      // 1
int QYOGX_UpdateRegistration(const char* node, int (*fn)(void*, RegBind*), void* user);  // 1
int QYOGX_NodeLookup(uint32_t* cursor, uint32_t count, uint32_t* returned,
                     OGX_NCS_NodeEntry* entries);                           // 0
uint32_t QYOGX_ReadRegistrationFile(const char* path);                      // 0
uint32_t QYOGX_AppendRegistration(const char* path, RegBind* binding);      // 0
uint32_t QYOGX_WriteRegistrationFile(const char* path);                     // 0
void QYOGX_PrintRegistration(bool contents);

// A fresh binding handle to a registered RPC node into *handle (null before
// the lookup): 0; 1 target or handle missing; 207 not registered; 64 no
// socket address or unknown kind; 153 bind failed; 55 a subnode; 60 a host
// or a node that is not ready.
int YPZ_GetRegistration(const char* target, handle_t* handle);
int YGWCOMAG(const char* target, handle_t* handle);
