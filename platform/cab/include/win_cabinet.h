// Cabinet extraction in the manner of SetupAPI's SetupIterateCabinet, on
// libmspack. One cabinet at a time: sets of several cabinets are refused.
//
// The walker reports each file of the cabinet to the call-back, in the
// cabinet's order, as SPFILENOTIFY_FILEINCABINET with a FILE_IN_CABINET_INFO_A
// (param1) and the cabinet path (param2). The name in the cabinet uses "/"
// ("\" is turned into "/"); the call-back writes the target path into
// FullTargetName and answers FILEOP_DOIT (extract there), FILEOP_SKIP or
// FILEOP_ABORT (stop; the walker fails with the last error the call-back
// set). After each extracted file comes SPFILENOTIFY_FILEEXTRACTED with a
// FILEPATHS_A (param1); an answer other than NO_ERROR stops the walk with
// that error. Names are handed on as stored: checking them is the caller's.
// A target that is a symbolic link is not written through: the walk fails
// as for a target that cannot be written, and the link's target is
// untouched.
#pragma once

#include <cstdint>

#include "win_base.h"

typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef uint16_t WORD;

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

enum : UINT {
  SPFILENOTIFY_CABINETINFO = 0x10,
  SPFILENOTIFY_FILEINCABINET = 0x11,
  SPFILENOTIFY_NEEDNEWCABINET = 0x12,
  SPFILENOTIFY_FILEEXTRACTED = 0x13,
};

enum : UINT {
  FILEOP_ABORT = 0,
  FILEOP_DOIT = 1,
  FILEOP_SKIP = 2,
};

enum : UINT { NO_ERROR = 0 };

struct FILE_IN_CABINET_INFO_A {
  const char* NameInCabinet;
  DWORD FileSize;
  DWORD Win32Error;
  WORD DosDate;
  WORD DosTime;
  WORD DosAttribs;
  // A target of up to MAX_PATH characters and its terminator.
  char FullTargetName[MAX_PATH + 1];
};

struct FILEPATHS_A {
  const char* Target;
  const char* Source;  // the cabinet path
  UINT Win32Error;
  DWORD Flags;
};

struct CABINET_INFO_A {
  const char* CabinetPath;
  const char* CabinetFile;
  const char* DiskName;
  WORD SetId;
  WORD CabinetNumber;
};

typedef UINT (*PSP_FILE_CALLBACK_A)(void* context, UINT notification, UINT_PTR param1,
                                    UINT_PTR param2);

// Walks the cabinet. `reserved` must be 0. FALSE with the last error:
// ERROR_FILE_NOT_FOUND for a missing cabinet, ERROR_INVALID_DATA for one
// that is damaged or truncated, or belongs to a set of several (after one
// SPFILENOTIFY_NEEDNEWCABINET, whose answer is not used), the system's
// error (mapped from errno) when a target cannot be written (a partly
// written target is removed), ERROR_INVALID_PARAMETER for bad arguments.
BOOL SetupIterateCabinetA(const char* cabinetFile, DWORD reserved, PSP_FILE_CALLBACK_A callback,
                          void* context);
#define SetupIterateCabinet SetupIterateCabinetA
