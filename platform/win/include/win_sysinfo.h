// Machine name and system message texts.
#pragma once

#include "win_base.h"

enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS = 0,
  ComputerNameDnsHostname = 1,
  ComputerNameDnsDomain = 2,
  ComputerNameDnsFullyQualified = 3,
};

// The machine's host name as gethostname gives it (no DNS look-up), for
// ComputerNameDnsHostname and ComputerNameNetBIOS; other formats fail with
// ERROR_INVALID_PARAMETER. *size holds the buffer's size on entry and the
// name's length on success; a short buffer fails with ERROR_MORE_DATA and
// *size = the size needed (with the terminator).
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, char* buffer, DWORD* size);

enum : DWORD {
  FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200,
  FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000,
};

// Only FORMAT_MESSAGE_FROM_SYSTEM: copies the stand-in's text for `messageId`
// (the codes the platform layer itself sets) into buffer, cut to size - 1,
// and returns its length. 0 for codes it has no text for, leaving the
// buffer untouched.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     char* buffer, DWORD size, void* arguments);
