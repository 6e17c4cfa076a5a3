/*
 * Keeps two pthread keys, one for each thread's name text and one for its heap error record. They
 * are created once under g_initLock and published through g_initialized, whose acquire loads make
 * the keys visible to any thread that sees the flag set. SetError restarts the record's ring of
 * location texts at the current slot. AddErrorLocation appends to the ring and moves its start
 * forward once the ring is full.
 */
#include "CvqzThreadLibrary.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

namespace {

std::mutex g_initLock;
std::atomic<bool> g_initialized{false};
bool g_recordSlotExists = false;
CvqzKey g_nameSlot;
CvqzKey g_recordSlot;

// A thread that ends without DeleteErrorRecord (one that never went through
// a CvqzThread start routine) still frees its record.
void freeRecord(void* record) { delete static_cast<threadErrorRecord*>(record); }

threadErrorRecord* currentRecord() {
  // Does not initialise the library, so before Initialize this returns null.
  if (!g_initialized.load(std::memory_order_acquire) || !g_recordSlotExists) return nullptr;
  return static_cast<threadErrorRecord*>(pthread_getspecific(g_recordSlot));
}

}  // namespace

int CvqzThreadLibrary::Initialize() {
  {
    std::lock_guard<std::mutex> hold(g_initLock);
    if (g_initialized.load()) return VQZ_E_ALREADY_INITIALIZED;
    if (pthread_key_create(&g_nameSlot, nullptr) != 0) return VQZ_E_NO_SLOT;
    if (pthread_key_create(&g_recordSlot, freeRecord) != 0) {
      // Undoes the first key, so that a later Initialize starts again from nothing.
      pthread_key_delete(g_nameSlot);
      return VQZ_E_NO_SLOT;
    }
    g_recordSlotExists = true;
    g_initialized.store(true, std::memory_order_release);
  }
  // Whichever thread wins the initialisation is named Main Thread. A thread that loses the race
  // gets -101 and receives neither a name nor a record here.
  SetThreadName("Main Thread");
  int rc = CreateErrorRecord();
  return rc == VQZ_E_RECORD_EXISTS ? 0 : rc;
}

int CvqzThreadLibrary::EnsureInitialized() {
  if (g_initialized.load(std::memory_order_acquire)) return 0;
  int rc = Initialize();
  // Two threads racing here may both call Initialize; the loser's -101 becomes 0, since the
  // library is usable either way.
  return rc == VQZ_E_ALREADY_INITIALIZED ? 0 : rc;
}

int CvqzThreadLibrary::CreateKey(CvqzKey* key) {
  if (EnsureInitialized() != 0) return VQZ_E_INIT_FAILED;
  if (key == nullptr || pthread_key_create(key, nullptr) != 0) return VQZ_E_NO_SLOT;
  return 0;
}

int CvqzThreadLibrary::SetKeyValue(CvqzKey key, void* value) {
  if (EnsureInitialized() != 0) return VQZ_E_INIT_FAILED;
  if (pthread_setspecific(key, value) != 0) {
    SetError(VQZ_E_SET_VALUE, "CvqzThreadLibrary::SetKeyValue()");
    return VQZ_E_SET_VALUE;
  }
  return 0;
}

int CvqzThreadLibrary::GetKeyValue(CvqzKey key, void** value) {
  if (EnsureInitialized() != 0) return VQZ_E_INIT_FAILED;
  // pthread_getspecific cannot report a failure; a null value is a value.
  if (value == nullptr) {
    SetError(VQZ_E_GET_VALUE, "CvqzThreadLibrary::GetKeyValue()");
    return VQZ_E_GET_VALUE;
  }
  *value = pthread_getspecific(key);
  return 0;
}

int CvqzThreadLibrary::SetThreadName(const char* name) {
  if (EnsureInitialized() != 0) return VQZ_E_INIT_FAILED;
  return SetKeyValue(g_nameSlot, const_cast<char*>(name));
}

const char* CvqzThreadLibrary::GetThreadName() {
  if (!g_initialized.load(std::memory_order_acquire)) return nullptr;
  return static_cast<const char*>(pthread_getspecific(g_nameSlot));
}

int CvqzThreadLibrary::CreateErrorRecord() {
  if (EnsureInitialized() != 0) return VQZ_E_NOT_INITIALIZED;
  if (currentRecord() != nullptr) return VQZ_E_RECORD_EXISTS;
  // Value-initialised, so the indices, the code and the locations start at zero or null.
  auto* record = new (std::nothrow) threadErrorRecord();
  if (record == nullptr) return VQZ_E_NO_MEMORY;
  record->locations[0] = "Error code not set.";
  if (pthread_setspecific(g_recordSlot, record) != 0) {
    delete record;
    return VQZ_E_RECORD_STORE;
  }
  return 0;
}

int CvqzThreadLibrary::DeleteErrorRecord() {
  threadErrorRecord* record = currentRecord();
  if (record == nullptr) return VQZ_E_NO_RECORD;
  // The slot is cleared before the delete, so the key's destructor at thread exit, which runs only
  // for non-null values, does not free the record a second time.
  if (pthread_setspecific(g_recordSlot, nullptr) != 0) return VQZ_E_RECORD_CLEAR;
  delete record;
  return 0;
}

int CvqzThreadLibrary::EnsureErrorRecord() {
  if (EnsureInitialized() != 0) return VQZ_E_NOT_INITIALIZED;
  int rc = CreateErrorRecord();
  return rc == VQZ_E_RECORD_EXISTS ? 0 : rc;
}

int CvqzThreadLibrary::SetError(int code, const char* location) {
  if (EnsureInitialized() != 0) return VQZ_E_NOT_INITIALIZED;
  threadErrorRecord* record = currentRecord();
  if (record == nullptr) return VQZ_E_NO_RECORD;
  record->errorCode = code;
  // For example, with currentIndex 7 the trail restarts as a single entry at slot 7, and older
  // texts fall outside startIndex..currentIndex.
  record->startIndex = record->currentIndex;
  record->locations[record->currentIndex] = location;
  return 0;
}

int CvqzThreadLibrary::AddErrorLocation(const char* location) {
  if (EnsureInitialized() != 0) return VQZ_E_NOT_INITIALIZED;
  threadErrorRecord* record = currentRecord();
  if (record == nullptr) return VQZ_E_NO_RECORD;
  record->currentIndex = (record->currentIndex + 1) % THREAD_ERROR_TRAIL;
  record->locations[record->currentIndex] = location;
  // After SetError at slot 10, the 50th append lands on slot 10 again; startIndex then moves to
  // 11, which drops the oldest entry.
  if (record->currentIndex == record->startIndex) {
    record->startIndex = (record->startIndex + 1) % THREAD_ERROR_TRAIL;
    return VQZ_E_TRAIL_WRAPPED;
  }
  return 0;
}

threadErrorRecord* CvqzThreadLibrary::GetErrorRecord() { return currentRecord(); }

int CvqzThreadLibrary::GetCurrentThreadHandle(pthread_t* handle) {
  if (handle == nullptr) return VQZ_E_BAD_STATE;
  *handle = pthread_self();
  return 0;
}
