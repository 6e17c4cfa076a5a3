// Further Windows error codes of the file, process and registry stand-ins,
// and the mapping from errno onto them.
#pragma once

#include "win_base.h"

enum : DWORD {
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_NO_MORE_FILES = 18,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_FILE_EXISTS = 80,
  ERROR_BROKEN_PIPE = 109,
  ERROR_DISK_FULL = 112,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BAD_PATHNAME = 161,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_BAD_EXE_FORMAT = 193,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DIRECTORY = 267,
};

namespace win {

// The Windows code for an errno value (ERROR_GEN_FAILURE for the rest).
DWORD errorFromErrno(int error);

// A one-line text for a Windows error code, in the manner of FormatMessage.
const char* errorText(DWORD code);

}  // namespace win
