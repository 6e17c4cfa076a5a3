// Text and path helpers.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qkv1.h"
#include "yqz0.h"

// Upper-cases in place up to the terminator; the cast keeps toupper defined for bytes above 0x7F.
int YQZ0_ConvertStringToUpper(char* text, int) {
  if (!text) return 0;
  for (char* p = text; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return 1;
}

// Replaces every byte that is not an ASCII letter, digit or underscore with '_': "MY-APP.1 X"
// becomes "MY_APP_1_X".
void YQZ0_SubValidNameCharacter(char* text) {
  if (!text) return;
  for (char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!(isascii(c) && (isalnum(c) || c == '_'))) *p = '_';
  }
}

// Splits text as strtok does, but keeps the position per thread, so threads do not disturb each
// other. A run of separators counts as one, and separator bytes are overwritten with NUL, so the
// text must stay alive and writable between calls. "a;;b;c" yields "a", then "b".
char* YQZ0_strtok(char* text, const char* separators) {
  static thread_local char* position = nullptr;
  if (text) position = text;
  if (!position || !separators) return nullptr;
  if (*separators == '\0') {
    // The whole rest of the text.
    char* rest = position;
    position = nullptr;
    return *rest ? rest : nullptr;
  }
  char* start = position + strspn(position, separators);
  if (*start == '\0') {
    position = nullptr;
    return nullptr;
  }
  char* end = start + strcspn(start, separators);
  if (*end) {
    *end = '\0';
    position = end + 1;
  } else {
    position = nullptr;
  }
  return start;
}

// Keeps the last keep characters of a text of length bytes: "0123456789" with 10 and 4 becomes
// "6789". Nothing changes when length does not exceed keep; memmove is used because the ranges
// overlap.
void YQZ0_TruncateFromLeft(char* text, int length, int keep) {
  if (!text || keep < 0 || length <= keep) return;
  memmove(text, text + (length - keep), static_cast<size_t>(keep));
  text[keep] = '\0';
}

// Returns a malloc'd copy of at most length characters, stopping at a NUL, with trailing pad
// characters removed: "NAME      " with ' ' gives "NAME". Free it with YQZ0_FreeStorage.
char* YQZ0_terminateString(const char* field, char pad, int length) {
  if (!field || length < 0) return nullptr;
  int n = 0;
  while (n < length && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == pad) --n;
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!copy) return nullptr;
  memcpy(copy, field, static_cast<size_t>(n));
  copy[n] = '\0';
  return copy;
}

// Removes every CR and LF wherever it appears by shifting later characters left, and returns the
// new length: 3 for "abc\r\n".
int YQZ0_RemoveCRandLF(char* line, int maxLength) {
  if (!line) return 0;
  int out = 0;
  int in = 0;
  for (; in < maxLength && line[in] != '\0'; ++in) {
    if (line[in] != '\r' && line[in] != '\n') line[out++] = line[in];
  }
  // The terminator is written only when something was removed.
  if (out < in) line[out] = '\0';
  return out;
}

// Checks exactly length bytes, NUL bytes included.
int YQZ0_IsSourceASCII(const char* text, int length) {
  if (!text) return 0;
  for (int i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) > 0x7F) return 0;
  return 1;
}

int YQZ0_IsValidPointer(const void* pointer) { return pointer != nullptr; }

int YQZ0_ConvertUTF8CommandToDOS(const char* text, int length, char* buffer, int size) {
  // length must be below size to leave room for the terminator; the bytes are copied without
  // change.
  if (!text || !buffer || length < 0 || size <= 0 || length >= size) return 0;
  memcpy(buffer, text, static_cast<size_t>(length));
  buffer[length] = '\0';
  return 1;
}

// The directory is the argument, else YQZ0_WORK_DIR, else the current directory. A '/' is added
// only when missing, so "/d/" and "f" give "/d/f". The result is strdup'd; free it with
// YQZ0_FreeStorage.
char* YQZ0_ConstructFullyQualifiedName(const char* directory, const char* name) {
  if (!name || !*name) return nullptr;
  std::string dir;
  if (directory && *directory) {
    dir = directory;
  } else if (const char* work = QKV1_GetEnv("YQZ0_WORK_DIR"); work && *work) {
    dir = work;
  } else {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return nullptr;
    dir = cwd;
  }
  std::string full = dir;
  if (full.back() != '/') full += '/';
  full += name;
  return strdup(full.c_str());
}

// Returns path itself when it has no backslash, otherwise a new copy with every backslash turned
// into '/'. The caller frees the result only when it differs from path.
char* YQZ0_CheckPathSpec(char* path) {
  if (!path || !strchr(path, '\\')) return path;
  char* copy = strdup(path);
  if (!copy) return nullptr;
  for (char* p = copy; *p; ++p)
    if (*p == '\\') *p = '/';
  return copy;
}

void YQZ0_FreeStorage(void* storage) { free(storage); }
