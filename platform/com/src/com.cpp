/*
 * Implements a small COM runtime on POSIX. Class IDs are parsed from and formatted as braced text.
 * ProgIDs and in-process server paths are read from default values under HKLM\SOFTWARE\Classes.
 * CoCreateInstance loads the server library with dlopen and calls its creation entry.
 * CLSIDFromProgID feeds the registry text to CLSIDFromString, and CoCreateInstance builds its key
 * path with com::clsidToString. Initialisation is counted per thread, and libraryLock serialises
 * the opening of libraries.
 */
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "com_base.h"
#include "win_errors.h"
#include "win_registry.h"

namespace {

constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;

// Per-thread depth of CoInitializeEx calls; CoUninitialize never lets it drop below zero.
thread_local int initCount = 0;

// The default value of HKLM\SOFTWARE\Classes\<below> as a text; false when
// the key or value is missing or is no text.
bool readClassesText(const std::string& below, std::string& text) {
  HKEY key = nullptr;
  std::string path = "SOFTWARE\\Classes\\" + below;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  bool ok = RegQueryValueExA(key, "", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  // A zero size leaves data empty and skips the second read, so an empty value yields an empty
  // text rather than a failure.
  std::vector<uint8_t> data(size);
  if (ok && size > 0) {
    ok = RegQueryValueExA(key, "", nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (!ok) return false;
  // Uses the size that the second read reported; the NULs stored after the text are stripped
  // below.
  text.assign(data.begin(), data.begin() + size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return true;
}

// Reads `digits` hex digits starting at `at` into value, in either case: "8A" gives 0x8A. There is
// no bounds check, so the caller must have checked the text's length first.
bool hexField(const std::string& text, size_t at, size_t digits, uint64_t& value) {
  value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    char c = text[i];
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return true;
}

// Loaded server libraries; kept open for the life of the process.
std::mutex libraryLock;

}  // namespace

// The first call on a thread returns S_OK and every later one S_FALSE, until CoUninitialize brings
// this thread's count back to zero.
HRESULT CoInitializeEx(void*, DWORD) { return initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initCount > 0) --initCount;
}

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  // {01234567-89ab-cdef-0123-456789abcdef}: 38 characters.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return CO_E_CLASSSTRING;
  }
  uint64_t value = 0;
  // Fields are parsed into a local, so *clsid is left untouched whenever any field fails.
  CLSID out{};
  if (!hexField(text, 1, 8, value)) return CO_E_CLASSSTRING;
  out.Data1 = static_cast<uint32_t>(value);
  if (!hexField(text, 10, 4, value)) return CO_E_CLASSSTRING;
  out.Data2 = static_cast<uint16_t>(value);
  if (!hexField(text, 15, 4, value)) return CO_E_CLASSSTRING;
  out.Data3 = static_cast<uint16_t>(value);
  // Offsets of the two bytes of the fourth group (20, 22) and the six bytes of the fifth (25 to
  // 35); 25 skips the dash at 24.
  const size_t bytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hexField(text, bytes[i], 2, value)) return CO_E_CLASSSTRING;
    out.Data4[i] = static_cast<uint8_t>(value);
  }
  *clsid = out;
  return S_OK;
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  // A backslash would reach another key of the Classes tree.
  if (progId.empty() || progId.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  std::string text;
  if (!readClassesText(progId + "\\CLSID", text)) return CO_E_CLASSSTRING;
  return CLSIDFromString(text, clsid);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Aggregation is refused before the registry is read.
  if (outer) return CLASS_E_NOAGGREGATION;
  std::string library;
  if ((context & CLSCTX_INPROC_SERVER) == 0 ||
      !readClassesText("CLSID\\" + com::clsidToString(clsid) + "\\InprocServer32", library) ||
      library.empty()) {
    return REGDB_E_CLASSNOTREG;
  }
  // Only opening the library and looking up the entry happen under the lock; the entry itself runs
  // outside it.
  ComCreateObjectFn create = nullptr;
  {
    std::lock_guard<std::mutex> hold(libraryLock);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return HRESULT_FROM_WIN32(kErrorModNotFound);
    create = reinterpret_cast<ComCreateObjectFn>(dlsym(handle, COM_CREATE_ENTRY));
    if (!create) return HRESULT_FROM_WIN32(kErrorProcNotFound);
  }
  IUnknown* made = nullptr;
  // The entry may have produced an object even though it failed; it is released so it does not
  // leak.
  HRESULT hr = create(&clsid, &made);
  if (FAILED(hr)) {
    if (made) made->Release();
    return hr;
  }
  if (!made) return E_FAIL;
  // The caller's reference comes from QueryInterface, and the creation reference is then dropped.
  // A failed query therefore destroys the object, and a successful one leaves the caller as its
  // only holder.
  hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

namespace com {

// Writes uppercase hex, 38 characters plus the NUL, into the 40-byte buffer; kTestCounterClsid
// gives {6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5B}.
std::string clsidToString(const CLSID& clsid) {
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1,
           clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2],
           clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return text;
}

// Builds the message once, at construction: REGDB_E_CLASSNOTREG gives "COM error 0x80040154".
ComError::ComError(HRESULT hr) : _hr(hr) {
  snprintf(_text, sizeof _text, "COM error 0x%08X", static_cast<unsigned>(hr));
}

}  // namespace com
