// The patch installer's message catalogue: message ids to user-facing texts
// (printf formats). Ids match exactly, letter case included.
#pragma once

#include <cstddef>
#include <string>

// Largest formatted message, terminator included; longer results are cut.
constexpr size_t kMessageBufferSize = 1024;

// The text of `id`, or the id between two exclamation marks when the
// catalogue does not hold it.
std::string getMessage(const std::string& id);

// The text of `id` formatted with the arguments, at most
// kMessageBufferSize - 1 characters. An unknown id gives "!id!" as it
// stands: it is never used as a format.
std::string formatMessage(const char* id, ...);
