// Resource handles: nonzero 32-bit numbers that stand for live objects, so
// that a holder of a number (an agent's request handle, a queued task)
// reaches the object only while it lives and keeps it alive while it uses it.
//
// Lifetime: QWL1_Create counts one use, the creator's. QWL1_Use counts one
// more and QWL1_Drop gives one back. QWL1_Destroy retires the handle: Use
// then finds nothing, and the class's delete function runs (outside the
// library's lock) once the handle is retired and its last use is dropped.
// Numbers are not reused while the process runs, up to wrap-around, and a
// number still live is never handed out again. Thread-safe.
#pragma once

#include <cstdint>

typedef void (*QWL1_DeleteFn)(void* object);

enum : int {
  QWL1_OK = 0,
  QWL1_BAD_CLASS = 1,   // unknown class, or a null name, function or object
  QWL1_BAD_HANDLE = 2,  // no such handle, or it is already retired
  QWL1_NO_USE = 3,      // Drop without a use held
};

// A class of objects and the function that deletes them: 0 and its nonzero
// id in *classId (the same id for a name registered again).
int QWL1_RegisterClass(const char* name, QWL1_DeleteFn deleteFn, uint32_t* classId);
// A new handle for `object` (owner: another handle, or 0): 0 and *handle.
int QWL1_Create(uint32_t classId, void* object, uint32_t owner, uint32_t* handle);
// The object with one more use, or null when the handle is unknown or
// retired.
void* QWL1_Use(uint32_t handle);
// Gives one use back; the object is deleted here when the handle is retired
// and this was the last use. 0, 2 unknown handle, 3 no use held.
int QWL1_Drop(uint32_t handle);
// Retires the handle (deleting the object at once when no use is held): 0,
// or 2 when the handle is unknown or retired already.
int QWL1_Destroy(uint32_t handle);
// The handle's owner, or 0.
uint32_t QWL1_Owner(uint32_t handle);

// Test hooks: the uses counted on a handle (-1 when unknown); the number
// the next Create tries first.
int QWL1_TestUseCount(uint32_t handle);
void QWL1_TestSetNextHandle(uint32_t next);
