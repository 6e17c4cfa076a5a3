// Command-line user-interface library of the hub client: subcommand
// validation, messages, prompts, the batch sender and text helpers.
#pragma once

#include <cstddef>

#include "ysz1.h"

// What the client knows about the server and the logged-in user. Texts are
// the client's; password may be null.
struct ConnectionRecord {
  char* protocol;  // "http://" or "https://"
  char* port;
  char* host;
  char* user;
  char* password;
  HttpRequestParams params;
};

// Failure codes of inputValidation and the output each gives ("id@n@args").
enum : int {
  YCZ_VALID = 0,
  YCZ_NO_SUBCOMMAND = 1,      // "016E@0"
  YCZ_UNKNOWN_SUBCOMMAND = 3, // "@@": no message of its own
  YCZ_MISSING_OPTION = 4,     // "015E@1@<option>"
  YCZ_NO_COMMAND_FILE = 8,    // "014E@1@<command file>"
  YCZ_OPTION_NO_VALUE = 9,    // "002E@1@<option>": needs no help text
};

// Validates the command line against the command file
// $YCZFILEPATH/yczcommands.txt: one line per subcommand,
//   <name> <library> <function> [<required option> ...]
// blank-separated, "#" lines ignored, names without regard to letter case;
// a library "-" names no handler. "help", "login" and "logout" are built in.
// A required option must be present and followed by a value. On success
// *output is "<library>@<function>", or null for a built-in or a subcommand
// without handler; on failure the text given above. *output is malloc'd:
// the caller frees it.
int inputValidation(int argc, char** argv, char** output);

// Writes one line: the id, the file (or "-"), then the arguments, separated
// by tabs; on standard error for ids ending in E or W, else standard output.
// The message texts themselves are not part of this library.
void displayMsg(const char* id, char** args, const char* file, int, int argc, int);

// Prompts on standard error and reads one line from standard input, at most
// `max` characters kept; the password is not echoed on a terminal. The text
// is malloc'd (empty at end of input).
char* getUserName(int max, int flags);
char* getPassword(int max);

// *lower receives a malloc'd lower-case copy; 0, or 1 for a null text.
int ToLower(const char* text, char** lower);

// Whether the client's token check succeeded (1) or not (0).
void setUserAuthorization(unsigned char authorized);
unsigned char getUserAuthorization();

// *out receives a malloc'd copy of the text of the first CDATA section, or
// of the whole text when it has none. 0, or 1 for a null text.
int fillWithCDATA(const char* text, char** out);
// *out receives a malloc'd copy with CR LF turned to LF and tabs to blanks.
int translateWhitsSpace(const char* text, char** out);

// Posts each <request>...</request> element of `batch` on its own, in order,
// to protocol + host + ":" + port + "//zhx/soap" with the record's
// parameters, and stops at the first failure. *lastSendStatus receives the
// last post's result (0 when every post succeeded); the answers received,
// concatenated, are left malloc'd in *responseSlot (the previous content is
// freed; the caller frees the last). Returns 0, or the failed post's result.
int issueSoapRequest(ConnectionRecord* connection, char* handlerBuffer, char* batch,
                     int* lastSendStatus, char** responseSlot);
