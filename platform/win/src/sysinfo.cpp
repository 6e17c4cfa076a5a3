/*
 * Implements two Windows calls on top of POSIX, and both report failure through SetLastError.
 * GetComputerNameExA answers the DNS-hostname and NetBIOS formats with the same gethostname
 * result. FormatMessageA copies a fixed text from win::errorText, but only for the error codes
 * listed in knownCode.
 */
#include "win_sysinfo.h"

#include <unistd.h>

#include <cstring>

#include "win_errors.h"
#include <cerrno>

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, char* buffer, DWORD* size) {
  if (size == nullptr ||
      (format != ComputerNameDnsHostname && format != ComputerNameNetBIOS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char name[256] = {};
  // Only sizeof-1 bytes are offered, so the last byte of the zeroed array stays a terminator even
  // if the name is cut short.
  if (gethostname(name, sizeof name - 1) != 0) {
    SetLastError(win::errorFromErrno(errno));
    return FALSE;
  }
  const size_t length = strlen(name);
  // *size means two things. On failure it is the space needed, terminator included. On success it
  // is the length without the terminator. Example: host "build" (5 chars) with *size 5 fails with
  // 6; with *size 6 it copies 6 bytes and sets 5.
  if (buffer == nullptr || *size <= length) {
    *size = static_cast<DWORD>(length + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  memcpy(buffer, name, length + 1);
  *size = static_cast<DWORD>(length);
  return TRUE;
}

namespace {

// The codes the platform layer sets, so texts exist for them.
bool knownCode(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED: case ERROR_INVALID_HANDLE: case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_SHARING_VIOLATION: case ERROR_FILE_EXISTS: case ERROR_INVALID_PARAMETER:
    case ERROR_BROKEN_PIPE: case ERROR_DISK_FULL: case ERROR_DIR_NOT_EMPTY:
    case ERROR_ALREADY_EXISTS: case ERROR_BAD_EXE_FORMAT: case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_MORE_DATA: case ERROR_NO_MORE_ITEMS: case ERROR_DIRECTORY:
    case ERROR_GEN_FAILURE: case ERROR_INVALID_DATA:
      return true;
    default:
      return false;
  }
}

}  // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, char* buffer, DWORD size,
                     void*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0 ||
      !knownCode(messageId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = win::errorText(messageId);
  size_t length = strlen(text);
  // Long texts are cut to fit: with size 4 it copies 3 chars plus the terminator and returns 3.
  // The size == 0 check above keeps size - 1 from wrapping.
  if (length > size - 1) length = size - 1;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}
