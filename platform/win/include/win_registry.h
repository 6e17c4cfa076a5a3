// The registry on files. The root folder is WIN_REGISTRY_ROOT, else
// $BRENWICK_HOME/registry (one pair of quotes around BRENWICK_HOME removed);
// each predefined key is a folder below it (HKEY_LOCAL_MACHINE, ...), a key
// is a folder, a value is a file holding its type word (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY), a line feed, then its
// bytes exactly; the default value is the file "(Default)". Key and value
// names match without regard to letter case and keep the spelling they were
// made with. A value is replaced through a temporary file and a rename. A
// root made afresh holds HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager, HKLM\SYSTEM\CurrentControlSet\Services and HKLM\SOFTWARE\Classes.
//
// Names never leave the root: a name component "." or "..", or one holding
// "/" or a zero, is refused with ERROR_INVALID_PARAMETER. Value bytes are
// stored as given; the char16_t forms convert only the names (UTF-16 to
// UTF-8). Calls are safe from several threads.
#pragma once

#include <cstdint>
#include <string>

#include "win_base.h"
#include "win_errors.h"

typedef int32_t LONG;
typedef uint32_t REGSAM;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// Access rights are accepted for the callers' form; every handle may read
// and write.
enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

enum : DWORD {
  REG_OPTION_NON_VOLATILE = 0,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// Results are Windows error codes, ERROR_SUCCESS on success.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM access, void* security, PHKEY result, DWORD* disposition);
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);
// With `data` null, `*size` receives the size; when `*size` is too small the
// result is ERROR_MORE_DATA and `*size` the size needed. ERROR_FILE_NOT_FOUND
// when there is no such value.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, uint8_t* data,
                      DWORD* size);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const uint8_t* data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, const char* name);
// The subkeys in byte order of their names. `*nameLength` holds the room in
// characters (with the terminating zero) and receives the name's length;
// ERROR_MORE_DATA when it does not fit, ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   char* keyClass, DWORD* classLength, FILETIME* lastWrite);
// The values in byte order of their names (the default value's name is
// empty). Sizes as in RegEnumKeyExA and RegQueryValueExA; `data` may be null.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, uint8_t* data, DWORD* dataLength);
// ERROR_ACCESS_DENIED while the key has subkeys.
LONG RegDeleteKeyA(HKEY key, const char* subKey);
LONG RegCloseKey(HKEY key);

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass,
                     DWORD options, REGSAM access, void* security, PHKEY result,
                     DWORD* disposition);
LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, uint8_t* data,
                      DWORD* size);
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type,
                    const uint8_t* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* name);
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                   char16_t* keyClass, DWORD* classLength, FILETIME* lastWrite);
LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);

namespace win {

// The registry's root folder from the settings; empty when neither
// WIN_REGISTRY_ROOT nor BRENWICK_HOME is set (every call then fails with
// ERROR_PATH_NOT_FOUND).
std::string registryRoot();

// The type word of a value type ("REG_SZ", ...), empty for another type;
// and back (false for an unknown word).
std::string registryTypeWord(DWORD type);
bool registryTypeFromWord(const std::string& word, DWORD& type);

std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& text);

namespace testing {
// The next `count` RegSetValueEx calls fail with `code` and write nothing.
void failRegistrySets(int count, LONG code);
}  // namespace testing

}  // namespace win
