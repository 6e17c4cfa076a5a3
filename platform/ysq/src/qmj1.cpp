// Loading by name on dlopen; handles are kept for the life of the process.
#include "qmj1.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {
thread_local std::string lastError;
}

int QMJ1_Initialize() { return QMJ1_OK; }

// dlopen runs only when *handle is null, so a caller passing back the handle from an earlier call
// just looks up another symbol; a library name without a slash becomes lib<name>.so on the
// loader's search path, e.g. "foo" gives "libfoo.so".
int QMJ1_Load(const char* library, const char* name, void** function, void** handle) {
  lastError.clear();
  if (library == nullptr || name == nullptr || function == nullptr || handle == nullptr)
    return QMJ1_BAD_ARGUMENT;
  *function = nullptr;
  if (*handle == nullptr) {
    std::string path = strchr(library, '/') != nullptr ? std::string(library)
                                                       : "lib" + std::string(library) + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      lastError = why != nullptr ? why : path;
      return QMJ1_NOT_LOADED;
    }
    *handle = h;
  }
  // Clears any stale loader error so the dlerror after dlsym reports only this lookup.
  dlerror();
  void* f = dlsym(*handle, name);
  if (f == nullptr) {
    const char* why = dlerror();
    lastError = why != nullptr ? why : name;
    return QMJ1_NOT_FOUND;
  }
  *function = f;
  return QMJ1_OK;
}

const char* QMJ1_LastError() { return lastError.c_str(); }
