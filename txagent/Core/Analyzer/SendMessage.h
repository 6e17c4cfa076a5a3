// Agent messages, as the analyzer raises them. Defined by the agent; the
// analyzer's tests link a recording double.
#pragma once

#include <unicode/fmtable.h>

// Formats the message `key` of the agent's message bundle with `count`
// arguments (owned by the caller; `args` may be null when count is 0) and
// records it with its severity and the sender's source position.
void sendMessage(const char* key, int severity, const icu::Formattable* args, int count,
                 const char* sourceFile, const char* function, int line);
