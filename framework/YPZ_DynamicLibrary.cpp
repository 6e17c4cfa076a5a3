/*
 * Implements the loader over dlopen, dlsym and dlclose, keeping one handle in _module and the
 * requested name in _name. LoadLibrary refuses while a handle is held, UnloadLibrary clears it
 * only after a successful dlclose, and GetSymbol needs a handle. The destructor only traces and
 * does not close. System error text is traced only when the kSystemErrorText bit is set in
 * qtr1_mask.
 */
#include "YPZ_DynamicLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <string>

#include "qtr1.h"

QTR1_UNIT("ygwbdynt", "01.00");

namespace {
// Trace level that adds the system's error text to failed loads and lookups.
const unsigned kSystemErrorText = 0x100;

std::string lastError() {
  const char* text = dlerror();
  // dlerror can return null when no error is pending; a fixed text is used then.
  return text != nullptr ? text : "ErrorCode = 7e";
}
}  // namespace

YPZ_DynamicLibrary* CreateDynamicLibrary() { return new (std::nothrow) YPZ_DynamicLibraryNT(); }

YPZ_DynamicLibraryNT::~YPZ_DynamicLibraryNT() {
  QTR1_FUNCTION("YPZ_DynamicLibraryNT::~YPZ_DynamicLibraryNT");
  if (_module != nullptr) QTR1_TRACE_IF(QTR1_DETAIL, "Library %s[%p] will never be unloaded.", _name, _module);
  QTR1_RETURN_VOID();
}

int YPZ_DynamicLibraryNT::LoadLibrary(const char* name) {
  QTR1_FUNCTION("YPZ_DynamicLibraryNT::LoadLibrary");
  QTR1_TRACE_IF(QTR1_FLOW, "Loading Dynamic Library: %s[%p]", name, _module);
  if (_module != nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Must unload current library %s, before loading a new one!", _name);
    QTR1_RETURN(3);
  }
  int status = 0;
  void* module = dlopen(name, RTLD_NOW);
  std::string error;
  if (module == nullptr) {
    error = lastError();
    // The fallback is tried only for a bare name: "foo" is retried as "libfoo.so", while "./foo"
    // or "foo.so" get one attempt.
    if (strchr(name, '/') == nullptr && strstr(name, ".so") == nullptr) {
      std::string other = std::string("lib") + name + ".so";
      module = dlopen(other.c_str(), RTLD_NOW);
      if (module == nullptr) dlerror();  // the first name's text is the one reported
    }
  }
  if (module == nullptr) {
    status = YPZ_MODULE_NOT_FOUND;
    if (qtr1_mask & kSystemErrorText)
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to load %s: %s", name, error.c_str());
  }
  // Stored even on failure, where it stays null, so a later LoadLibrary is not refused.
  _module = module;
  strncpy(_name, name, sizeof _name - 1);
  _name[sizeof _name - 1] = '\0';
  QTR1_RETURN(status);
}

int YPZ_DynamicLibraryNT::UnloadLibrary() {
  QTR1_FUNCTION("YPZ_DynamicLibraryNT::UnloadLibrary");
  if (_module == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Can't unload library, no library has been loaded!");
    QTR1_RETURN(2);
  }
  if (dlclose(_module) != 0) {
    std::string error = lastError();
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to unload library %s[%p], st=%x", _name, _module,
                  YPZ_MODULE_NOT_FOUND);
    if (qtr1_mask & kSystemErrorText) QTR1_TRACE_IF(QTR1_ERROR, "%s", error.c_str());
    QTR1_RETURN(YPZ_MODULE_NOT_FOUND);
  }
  // Cleared only on success, so after a failed dlclose the handle is kept and UnloadLibrary can be
  // called again.
  _module = nullptr;
  QTR1_RETURN(0);
}

void* YPZ_DynamicLibraryNT::GetSymbol(const char* name) {
  QTR1_FUNCTION("YPZ_DynamicLibraryNT::GetSymbol");
  QTR1_TRACE_IF(QTR1_FLOW, "Loading Symbol: %s from %s[%p]", name, _name, _module);
  if (_module == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Must load a library first!");
    QTR1_RETURN(static_cast<void*>(nullptr));
  }
  // Clears any pending error so the text read after a null dlsym belongs to this lookup.
  dlerror();
  void* address = dlsym(_module, name);
  if (address == nullptr && (qtr1_mask & kSystemErrorText)) {
    std::string error = lastError();
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to load symbol %s.%s: %s", _name, name, error.c_str());
  }
  QTR1_RETURN(address);
}
