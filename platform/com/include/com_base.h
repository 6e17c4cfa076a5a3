// COM carried onto Linux: class ids and ProgIDs registered in the registry
// stand-in under HKLM\SOFTWARE\Classes, in-process servers as shared
// libraries loaded with dlopen, reference-counted interfaces as C++ abstract
// classes. Texts are UTF-8 std::string.
//
// Registration, as on Windows:
//   HKLM\SOFTWARE\Classes\<ProgID>\CLSID             default value "{clsid}"
//   HKLM\SOFTWARE\Classes\CLSID\{clsid}\InprocServer32  default value: library path
// A server library exports one creation entry, COM_CREATE_ENTRY, which makes
// the object of a class id and hands it back with one reference held.
// Loaded libraries stay loaded for the life of the process, since their
// objects may outlive any call.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "win_base.h"

typedef int32_t HRESULT;
typedef uint32_t ULONG;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// A Windows error code as an HRESULT (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID CLSID;
typedef GUID IID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Every interface derives from IUnknown and names its id as `kIid`.
// AddRef and Release return the new count (for tests only; callers must not
// rely on it, as on Windows).
struct IUnknown {
  static constexpr IID kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

enum : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

enum : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
               CLSCTX_REMOTE_SERVER,
};

// The creation entry of a server library:
//   extern "C" HRESULT ComCreateObject(const CLSID* clsid, IUnknown** object);
#define COM_CREATE_ENTRY "ComCreateObject"
typedef HRESULT (*ComCreateObjectFn)(const CLSID* clsid, IUnknown** object);

// S_OK for the thread's first call, S_FALSE for a further one; each call is
// paired with CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits of either case);
// CO_E_CLASSSTRING for any other text.
HRESULT CLSIDFromString(const std::string& text, CLSID* clsid);
// The class id registered for a ProgID; CO_E_CLASSSTRING when it is not
// registered, its value is no class id, or the ProgID holds a backslash.
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);

// Creates an object of a registered in-process class and asks it for `iid`.
// REGDB_E_CLASSNOTREG without an InprocServer32 path (or when `context`
// excludes in-process servers); HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when
// the library cannot be loaded, ERROR_PROC_NOT_FOUND without the entry;
// CLASS_E_NOAGGREGATION for an outer object; else the entry's or
// QueryInterface's result.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object);

namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
std::string clsidToString(const CLSID& clsid);

// A COM failure; carries its HRESULT.
class ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr);
  HRESULT hresult() const { return _hr; }
  const char* what() const noexcept override { return _text; }

 private:
  HRESULT _hr;
  char _text[32];
};

// Throws ComError for a failing result.
inline void check(HRESULT hr) {
  if (FAILED(hr)) throw ComError(hr);
}

}  // namespace com
