// main of the hub client: help, login and logout, and every other subcommand
// through a handler loaded by name whose SQL texts are sent in batches.
#pragma once

#include <string>
#include <vector>

#include "ycz.h"

// Buffers of the handler loop, terminator included.
enum : int { kHubcliBufferSize = 8192 };
// Last send status handed to the handler after a request too long to send.
enum : int { kRequestTooLong = 7 };

// The subcommand handler a library offers.
typedef int (*SubcommandHandler)(int argc, char** argv, char** handlerBuffer, int lastSendStatus,
                                 int lastSendResult, char** responseSlot, char* done, char* send,
                                 ConnectionRecord* connection);

// The message of a validation failure text "id@n@arg...": *id and the n
// arguments, "NULL" for one announced but missing, "" for "HP" (no token
// has been read at that point).
std::vector<std::string> validationFailureMessage(const std::string& output, std::string* id);

// The whole client: the exit code.
int hubcliMain(int argc, char** argv);
