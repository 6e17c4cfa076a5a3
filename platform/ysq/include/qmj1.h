// Dynamic loading of the general library, on dlopen.
//
// A library name without "/" is loaded as "lib<name>.so" from the normal
// search path (LD_LIBRARY_PATH, the cache, the default folders); a name that
// holds "/" is used as given. Libraries are never unloaded.
#pragma once

enum : int {
  QMJ1_OK = 0,
  QMJ1_NOT_LOADED = 1,     // the library could not be loaded
  QMJ1_NOT_FOUND = 2,      // the library has no such function
  QMJ1_BAD_ARGUMENT = 3,
};

// Prepares the loader; always 0.
int QMJ1_Initialize();

// Loads `library` (when *handle is 0; otherwise *handle is the library) and
// points *function at its `name`. *handle receives the library handle.
[[nodiscard]] int QMJ1_Load(const char* library, const char* name, void** function, void** handle);

// The text of the last failure of QMJ1_Load in this thread, or "".
const char* QMJ1_LastError();
