// Process-wide thread services of the utility library: thread-local slots,
// thread names and the per-thread error record.
#pragma once

#include <pthread.h>

#include <cstdint>

// Result codes of the utility library (0 is success).
enum : int {
  VQZ_E_NO_MEMORY = -1,             // allocation failed
  VQZ_E_ALREADY_INITIALIZED = -101, // library already initialised
  VQZ_E_INIT_FAILED = -102,         // library could not be initialised on first use
  VQZ_E_NO_SLOT = -103,             // no thread-local slot left
  VQZ_E_SET_VALUE = -105,           // thread-local value could not be stored
  VQZ_E_BAD_STATE = -106,           // thread not in a state that allows the call
  VQZ_E_JOIN_SELF = -109,           // a thread joined itself
  VQZ_E_JOIN_FAILED = -110,         // waiting for a thread failed
  VQZ_E_GET_VALUE = -116,           // thread-local value could not be read
  VQZ_E_MUTEX_NOT_CREATED = -120,
  VQZ_E_MUTEX_LOCK = -122,
  VQZ_E_MUTEX_UNLOCK = -123,
  VQZ_E_EVENT_NOT_CREATED = -130,
  VQZ_E_TIMEOUT = -132,             // event wait timed out
  VQZ_E_EVENT_WAIT = -133,
  VQZ_E_EVENT_SIGNAL = -134,
  VQZ_E_EVENT_RESET = -135,
  VQZ_E_RECORD_EXISTS = -200,       // the thread already has an error record
  VQZ_E_RECORD_STORE = -201,        // the error record could not be stored
  VQZ_E_TRAIL_WRAPPED = -202,       // the oldest trail entry was dropped
  VQZ_E_NO_RECORD = -203,           // the thread has no error record
  VQZ_E_NOT_INITIALIZED = -204,     // library not initialised
  VQZ_E_RECORD_CLEAR = -205,        // the error record could not be cleared
};

constexpr int THREAD_ERROR_TRAIL = 50;

// One per thread, on the heap, reached through a thread-local slot. For
// diagnosis only (a debugger or a dump shows it): the ring holds the newest
// location texts from startIndex to currentIndex. The texts are static.
struct threadErrorRecord {
  int32_t startIndex;
  int32_t currentIndex;
  const char* locations[THREAD_ERROR_TRAIL];
  int32_t errorCode;
};

typedef pthread_key_t CvqzKey;

// All operations return 0 or a negative code; those that need the library
// initialise it on first use.
class CvqzThreadLibrary {
 public:
  // Initialises the library, names the calling thread "Main Thread" and gives
  // it an error record. -101 when already initialised.
  static int Initialize();
  static int CreateKey(CvqzKey* key);
  static int SetKeyValue(CvqzKey key, void* value);
  static int GetKeyValue(CvqzKey key, void** value);
  // Stores the text pointer (not a copy) as the calling thread's name.
  static int SetThreadName(const char* name);
  // The calling thread's name, or null.
  static const char* GetThreadName();

  static int CreateErrorRecord();
  static int DeleteErrorRecord();
  // Initialises the library when needed and gives the caller a record.
  static int EnsureErrorRecord();
  // Sets the error code and restarts the trail with `location`.
  static int SetError(int code, const char* location);
  // Appends a location; -202 when the ring wrapped and dropped its oldest.
  static int AddErrorLocation(const char* location);
  // The calling thread's record, or null. Owned by the thread.
  static threadErrorRecord* GetErrorRecord();

  static int GetCurrentThreadHandle(pthread_t* handle);

  // Runs Initialize unless done; 0 when the library is usable.
  static int EnsureInitialized();
};
