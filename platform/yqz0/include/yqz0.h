// The data-provider utility library: hub field coding, threads and locks,
// local sockets, the product specification, and text helpers.
//
// Results follow the library's habit: functions that "succeed or fail"
// return nonzero on success unless their comment says 0 means success.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "dchFields.h"

// ---------------------------------------------------------------------------
// Coded data fields
//
// One field is laid out as
//   2 bytes  field code, unsigned, network byte order
//   1 byte   type tag: 'I' int16/int32, 'T' text, 'B' raw bytes; in field 82
//            the attribute's type letter
//   4 bytes  value length in bytes, unsigned, network byte order
//   n bytes  the value: texts without terminator; integers little-endian
// ---------------------------------------------------------------------------

enum { YQZ0_FIELD_HEADER = 7 };

// Appends one field at `writePos` inside the message that starts at
// `message` and returns the number of bytes written (0 when nothing could be
// written). Afterwards the message's first 4 bytes hold its total length so
// far in network byte order. A `valueLength` of 0 means: the dictionary width
// for the integer fields 16, 17, 112, 128 (and 64, 256, 257, 288, 352), the
// string length for a NUL-terminated text. Integers are given in host order
// and stored little-endian. `typeLetter` is the tag of field 82 (0 gives
// 'B'); other fields take their tag from the dictionary.
// REQUIRES: the buffer has room for YQZ0_FIELD_HEADER + value length bytes.
int YQZ0_FormatDataField(char* message, char* writePos, int code, const void* value,
                         int valueLength, int typeLetter);

// Reads the field at *readPos without reading at or past `end` (one past the
// last received byte). On success sets *value to the value inside the
// message, *valueLength to its length, *tag (when given) to the type tag,
// moves *readPos past the field and returns the field code. A field that is
// truncated or would overrun `end`, or a null `end`, reads as no field:
// code 0, *value null, *valueLength 0, *readPos unchanged.
uint16_t YQZ0_ExtractDataField(char** readPos, char** value, int* valueLength,
                               const char* end, char* tag = nullptr);

// Little-endian integer values of fields.
int16_t YQZ0_FieldInt16(const char* value);
int32_t YQZ0_FieldInt32(const char* value);
// The total length in a message's first 4 bytes.
uint32_t YQZ0_MessageLength(const char* message);

// ---------------------------------------------------------------------------
// Threads, mutexes, conditions
// ---------------------------------------------------------------------------

// 0 on success.
int YQZ0_InitializeMutex(pthread_mutex_t* mutex);
int YQZ0_InitializeCondVar(pthread_cond_t* cond);
// Starts routine(arg); `detached` 1 for a detached thread, 0 for a joinable
// one. Stores the identifier in *id when given. 0 on success.
int YQZ0_CreateThread(void* (*routine)(void*), void* arg, int detached, pthread_t* id);

// Hex dump of data[offset .. offset+length) into the trace.
void YQZ0_PrintDump(const void* data, int offset, int length);

// ---------------------------------------------------------------------------
// Local sockets (IPv4, bound to the loopback address)
// ---------------------------------------------------------------------------

enum {
  YQZ0_SOCK_STREAM = 1,
  YQZ0_SOCK_DGRAM = 2,
};

// Windows socket error numbers that callers compare.
enum {
  YQZ0_WSAEINTR = 10004,
  YQZ0_WSAEWOULDBLOCK = 10035,
  YQZ0_WSAEMSGSIZE = 10040,
  YQZ0_WSAEADDRINUSE = 10048,
  YQZ0_WSAEADDRNOTAVAIL = 10049,
  YQZ0_WSAENETDOWN = 10050,
  YQZ0_WSAECONNABORTED = 10053,
  YQZ0_WSAECONNRESET = 10054,
  YQZ0_WSAENOTCONN = 10057,
  YQZ0_WSAETIMEDOUT = 10060,
  YQZ0_WSAECONNREFUSED = 10061,
};

// Maps an errno value to the Windows socket error number (unmapped values
// are returned unchanged).
int YQZ0_MapSocketError(int err);

// Opens a socket of `kind` bound to 127.0.0.1 and `portNetOrder` (0: any
// port) and fills *address with the bound address. Stream sockets may be
// rebound while old connections linger. `flag` is accepted for the callers'
// form. Returns the socket (above 0), or -1 with *sockError set to the
// Windows socket error (10048 when the address is in use).
int YQZ0_OpenLocalSocket(int kind, uint16_t portNetOrder, struct sockaddr_in* address,
                         int flag, int* sockError, int reserved);
// Keeps the socket from being inherited by child processes. 0 on success.
int YQZ0_SetCloExecFlag(int sock);
// 0 on success.
int YQZ0_CloseTheSocket(int sock);
// The bound port of a socket in host order, 0 on failure.
uint16_t YQZ0_RetrieveSockPort(int sock);
// Resolves a host name or dotted address with `port` (host order) into
// *address. The local host name resolves to 127.0.0.1. Nonzero on success.
int YQZ0_ConvertNameToAddr(const char* host, uint16_t port, struct sockaddr_in* address);
// Process-wide socket set-up (writes to closed peers must not end the
// process). 0 on success.
int YQZ0_WinSockInitialization();

// The local host name into `buffer`. Nonzero on success.
int YQZ0_LocalHostNameString(char* buffer, int size);
// The computer name (host name cut to 15 characters) into a 16-byte buffer.
int YQZ0_GetLocalComputerName(char* buffer16);
// Host information (system name and release, at most 15 characters) into a
// 16-byte buffer. Nonzero on success.
int YQZ0_GetLocalHostInfo(char* buffer16);
// 3 for a dotted decimal IPv4 address, 0 otherwise.
int YQZ0_IsThisAddressString(const char* text);

// ---------------------------------------------------------------------------
// Product specification: numbered text items. Built-in defaults let the
// agent start on a fresh machine; the file named by YQZ0_PRODUCT_SPEC
// overrides them, one "item=text" a line ("#" starts a comment, "item=" with
// nothing after it removes the item).
// ---------------------------------------------------------------------------

enum {
  YQZ2_PRODUCT_CODE = 1,
  YQZ2_PRODUCT_NAME = 3,
  YQZ2_SUBNODE_AFF_NAME = 6,
  YQZ2_SUBNODE_AFF_STRING = 7,
  YQZ2_DP_TO_START = 17,
  YQZ2_DP_PORT = 21,
  YQZ2_DP_PORT_OFFSET = 22,
  YQZ2_YQZATBLS_FILENAME = 31,
  YQZ2_INSTANCE_NAME = 33,
};

// Loads the defaults and the file; a non-empty instance name becomes item 33
// unless the file sets it. Nonzero on success; 0 when the file cannot be read
// or holds a malformed line (the error is traced).
int YQZ0_InitializeProductSpec(const char* instance, int reserved);
// The item's text, or null when absent. The text stays valid for the life of
// the process even when the item is updated later.
const char* YQZ0_QueryProductSpec(int item);
// Stores a new text for the item (null removes it). Nonzero on success.
int YQZ0_UpdateProductSpec(int item, const char* text);
// Forgets every item; the next query loads the defaults again (tests).
void YQZ0_ResetProductSpec();

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Upper-cases in place. Nonzero on success (0 for a null text).
int YQZ0_ConvertStringToUpper(char* text, int reserved);
// Replaces every character other than [A-Za-z0-9_] by "_", in place.
void YQZ0_SubValidNameCharacter(char* text);
// strtok with a per-thread position; an empty separator list returns the
// rest of the text.
char* YQZ0_strtok(char* text, const char* separators);
// Drops characters at the left of `text` (of `length` characters) until
// `keep` remain.
void YQZ0_TruncateFromLeft(char* text, int length, int keep);
// A NUL-terminated copy of the first `length` characters of a padded field
// without its trailing `pad` characters; released with YQZ0_FreeStorage.
char* YQZ0_terminateString(const char* field, char pad, int length);
// Removes carriage returns and line feeds from the first `maxLength`
// characters of `line`; returns the new length.
int YQZ0_RemoveCRandLF(char* line, int maxLength);
// Nonzero when the first `length` bytes are 7-bit ASCII.
int YQZ0_IsSourceASCII(const char* text, int length);
// Nonzero for a pointer that may be freed (not null).
int YQZ0_IsValidPointer(const void* pointer);
// Copies a UTF-8 command for the local command interpreter (UTF-8 here).
// Nonzero when it fit into `buffer` of `size` bytes.
int YQZ0_ConvertUTF8CommandToDOS(const char* text, int length, char* buffer, int size);

// The full path of `name` under `directory`, or under YQZ0_WORK_DIR (else the
// current folder) when `directory` is null or empty. Released with
// YQZ0_FreeStorage; null on failure.
char* YQZ0_ConstructFullyQualifiedName(const char* directory, const char* name);
// The path with "\" turned into "/": a new text (released with
// YQZ0_FreeStorage) when it differs, else `path` itself.
char* YQZ0_CheckPathSpec(char* path);
void YQZ0_FreeStorage(void* storage);

// Time text: 16 characters "CYYMMDDHHMMSSmmm" (year minus 1900 with three
// digits, then month, day, hour, minute, second, milliseconds 000), local
// time, on the basic services' clock.
enum { YQZ0_TIME_TEXT = 16 };
// The current time text, released with free.
char* YQZ0_GetBrenwickTime(int reserved);
// The time text of `seconds` into `buffer` (at least 17 bytes). 0 on success.
int YQZ0_BrenwickTimeToString(time_t seconds, char* buffer, int size);

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF) of exactly `length`
// bytes. Files compare checksums across builds: never change the algorithm.
uint16_t YQZ0_ComputeCheckSum(const void* bytes, int length, int reserved);
