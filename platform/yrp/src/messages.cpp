// The run time's message table and the daemons' option handling.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yrp.h"

// True when `argument` is a prefix of `full` at least `minimum` characters long: with minimum 2,
// "-v" and "-vers" match "-version", while "-" is too short and "-versionx" too long.
bool YRPM0_MatchCommand(const char* full, const char* argument, int minimum) {
  if (full == nullptr || argument == nullptr) return false;
  size_t length = strlen(argument);
  if (static_cast<long>(length) < minimum || length > strlen(full)) return false;
  return strncmp(full, argument, length) == 0;
}

// Only the first argument is examined, since both branches exit: a prefix of "-version" prints the
// banner and exits 0, and anything else prints usage and exits 1; with no arguments it returns.
void YRPL0_ProcessArgs(int argc, char** argv, const char* banner) {
  for (int i = 1; i < argc; ++i) {
    if (YRPM0_MatchCommand("-version", argv[i], 2)) {
      printf("%s\n", banner);
      fflush(stdout);
      exit(0);
    }
    const char* name = argv[0] != nullptr ? argv[0] : "";
    if (const char* slash = strrchr(name, '/')) name = slash + 1;
    fprintf(stderr, "usage: %s [-version]\n", name);
    exit(1);
  }
}

// Each number reads the arguments its text needs; number 0 takes an int length, a name printed up
// to that many characters, and an unsigned port.
void YRPM1_WriteMessage(int number, ...) {
  va_list args;
  va_start(args, number);
  switch (number) {
    case 0: {
      int length = va_arg(args, int);
      const char* name = va_arg(args, const char*);
      unsigned port = va_arg(args, unsigned);
      fprintf(stderr, "YRPLB00I Listening on %.*s[%u]\n", length, name, port);
      break;
    }
    case 1:
      fprintf(stderr, "YRPLB01I Local location broker ready\n");
      break;
    case 2:
      fprintf(stderr, "YRPLB02I Global location broker ready\n");
      break;
    case 7: {
      char text[100];
      fprintf(stderr, "YRPLB07E Can't create location broker - %s\n",
              error__c_text(va_arg(args, status__t), text, sizeof(text)));
      break;
    }
    default:
      fprintf(stderr, "YRPLB99E Unknown message %d\n", number);
      break;
  }
  va_end(args);
  fflush(stderr);
}
