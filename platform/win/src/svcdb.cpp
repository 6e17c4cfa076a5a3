// Service database stand-in over the registry stand-in.
#include "win_svcdb.h"

#include <cstring>
#include <mutex>
#include <string>

#include "win_errors.h"
#include "win_registry.h"

namespace {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
// Tags that mark a live manager or service handle; live checks them before use, and
// CloseServiceHandle clears them.
const uint32_t kManagerMagic = 0x53434d31;
const uint32_t kServiceMagic = 0x53435331;

struct ScHandle {
  uint32_t magic;
  std::string name;  // empty for the manager
};

std::mutex seamMutex;
// Number of coming OpenSCManagerA calls to fail with failCode, set through
// win::testing::failOpenSCManager.
int failCount = 0;
DWORD failCode = 0;

// Returns the handle only when it is non-null and carries the expected tag, so a service handle
// passed as a manager is rejected.
ScHandle* live(SC_HANDLE handle, uint32_t magic) {
  ScHandle* h = reinterpret_cast<ScHandle*>(handle);
  return h && h->magic == magic ? h : nullptr;
}

// Service names become one key name: no separators, not empty.
bool validName(const char* name) {
  // Null, empty, ".", "..", and any name with a backslash or slash are rejected; "..x" passes.
  return name && *name && !std::strchr(name, '\\') && !std::strchr(name, '/') &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

std::string serviceKey(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

std::string narrow(const char16_t* text) { return text ? win::utf16ToUtf8(text) : std::string(); }

LONG setText(HKEY key, const char* name, const char* value) {
  // Stores a REG_SZ whose length counts the terminating zero, hence the + 1.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(value),
                        static_cast<DWORD>(std::strlen(value) + 1));
}

}  // namespace

// Names and access are ignored; the manager needs only a registry root. A pending test failure is
// used up before that check.
SC_HANDLE OpenSCManagerA(const char*, const char*, DWORD) {
  {
    std::lock_guard<std::mutex> lock(seamMutex);
    if (failCount > 0) {
      --failCount;
      SetLastError(failCode);
      return nullptr;
    }
  }
  if (win::registryRoot().empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<SC_HANDLE>(new ScHandle{kManagerMagic, std::string()});
}

SC_HANDLE OpenSCManagerW(const char16_t*, const char16_t*, DWORD access) {
  return OpenSCManagerA(nullptr, nullptr, access);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD) {
  if (!live(manager, kManagerMagic)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!validName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  // The key is opened only to prove the service exists; the handle keeps just the name.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  RegCloseKey(key);
  return reinterpret_cast<SC_HANDLE>(new ScHandle{kServiceMagic, name});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access) {
  std::string n = narrow(name);
  return OpenServiceA(manager, name ? n.c_str() : nullptr, access);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* displayName, DWORD, DWORD,
                         DWORD startType, DWORD, const char* binaryPath, const char* account) {
  if (!live(manager, kManagerMagic)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!validName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The disposition tells a new key from an existing one; an existing service keeps its values and
  // the call fails with ERROR_SERVICE_EXISTS.
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  DWORD start = startType;
  // Defaults: display name is the service name, image path is empty, account is LocalSystem; Start
  // stores startType as a DWORD.
  setText(key, "DisplayName", displayName ? displayName : name);
  setText(key, "ImagePath", binaryPath ? binaryPath : "");
  RegSetValueExA(key, "Start", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&start), sizeof start);
  setText(key, "ObjectName", account ? account : "LocalSystem");
  RegCloseKey(key);
  return reinterpret_cast<SC_HANDLE>(new ScHandle{kServiceMagic, name});
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, const char16_t* name, const char16_t* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char16_t* binaryPath,
                         const char16_t* account) {
  // Null inputs stay null when passed on, so CreateServiceA applies its own checks and defaults.
  std::string n = narrow(name), d = narrow(displayName), b = narrow(binaryPath), a = narrow(account);
  return CreateServiceA(manager, name ? n.c_str() : nullptr, displayName ? d.c_str() : nullptr, access,
                        serviceType, startType, errorControl, binaryPath ? b.c_str() : nullptr,
                        account ? a.c_str() : nullptr);
}

namespace {
// Deletes the key and everything under it. A direct delete is tried first; if it fails, subkeys
// are removed depth-first, always at index 0 because each deletion shifts the rest down. For
// Services\X with subkey Parameters, deleting X fails, Parameters is found and deleted, the next
// enumeration fails, and X is deleted.
LONG deleteTree(HKEY root, const std::string& path) {
  if (RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS) return ERROR_SUCCESS;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char name[512];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (deleteTree(root, path + "\\" + std::string(name, length)) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyA(root, path.c_str());
}
}  // namespace

BOOL DeleteService(SC_HANDLE service) {
  ScHandle* h = live(service, kServiceMagic);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  LONG rc = deleteTree(HKEY_LOCAL_MACHINE, serviceKey(h->name));
  if (rc != ERROR_SUCCESS) {
    // A key already gone maps to ERROR_SERVICE_MARKED_FOR_DELETE; the handle stays open either way
    // and still needs CloseServiceHandle.
    SetLastError(rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_MARKED_FOR_DELETE : static_cast<DWORD>(rc));
    return 0;
  }
  return 1;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  ScHandle* h = reinterpret_cast<ScHandle*>(handle);
  // Either kind of handle may be closed; the tag is cleared before deletion.
  if (!live(handle, kManagerMagic) && !live(handle, kServiceMagic)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  h->magic = 0;
  delete h;
  return 1;
}

namespace win {
namespace testing {
// Makes the next count OpenSCManagerA calls fail with code; a count of 0 turns this off.
void failOpenSCManager(int count, DWORD code) {
  std::lock_guard<std::mutex> lock(seamMutex);
  failCount = count;
  failCode = code;
}
}  // namespace testing
}  // namespace win
