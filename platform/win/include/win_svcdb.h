// Service database stand-in: each service is the registry key
// HKLM\SYSTEM\CurrentControlSet\Services\<name> with the values DisplayName,
// ImagePath, Start (REG_DWORD) and ObjectName. Failures set GetLastError.
#pragma once

#include <cstdint>

#include "win_base.h"

typedef struct SC_HANDLE__* SC_HANDLE;

enum : DWORD { ERROR_SERVICE_EXISTS = 1073, ERROR_SERVICE_MARKED_FOR_DELETE = 1072 };

enum : DWORD {
  SC_MANAGER_CONNECT = 0x0001,
  SC_MANAGER_CREATE_SERVICE = 0x0002,
  SC_MANAGER_ALL_ACCESS = 0xF003F,
  SERVICE_QUERY_STATUS = 0x0004,
  SERVICE_ALL_ACCESS = 0xF01FF,
  DELETE = 0x00010000,
  SERVICE_WIN32_OWN_PROCESS = 0x10,
  SERVICE_AUTO_START = 2,
  SERVICE_DEMAND_START = 3,
  SERVICE_ERROR_NORMAL = 1,
};

// Null on failure (the registry root is not usable, or the test seam).
SC_HANDLE OpenSCManagerA(const char* machine, const char* database, DWORD access);
SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database, DWORD access);
// Null with ERROR_SERVICE_DOES_NOT_EXIST (1060) when the service is absent.
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access);
// Null with ERROR_SERVICE_EXISTS (1073) when it is already there. Arguments
// after binaryPath are accepted for the callers' form; account may be null.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPath,
                         const char* account);
SC_HANDLE CreateServiceW(SC_HANDLE manager, const char16_t* name, const char16_t* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char16_t* binaryPath,
                         const char16_t* account);
// Removes the service's key with everything below it.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

namespace win {
namespace testing {
// The next `count` OpenSCManager calls fail with `code`.
void failOpenSCManager(int count, DWORD code);
}  // namespace testing
}  // namespace win
