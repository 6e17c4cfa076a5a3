// Command registry of the basic services: components register console
// commands (a name, a description, subcommands and a handler) that an
// operator's console runs with the text typed after the name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Runs a command with the text after its name (never null); its result.
typedef int (*QDK1_Handler)(const char* text);

struct QDK1_Subcommand {
  const char* name;
  const char* description;
};

enum : int {
  QDK1_OK = 0,
  QDK1_BAD_ARGUMENT = 1,  // null or empty name, null handler or description
  QDK1_NOT_FOUND = 2,
  QDK1_EXISTS = 3,        // a command of that name is registered already
};

// Registers a command and copies its texts: 0, 1 or 3 (the first one stays).
int QDK1_RegisterCommand(const char* name, const char* description,
                         const QDK1_Subcommand* subcommands, uint32_t subcommandCount,
                         QDK1_Handler handler);
// 0, or 2 when no command has the name.
int QDK1_UnregisterCommand(const char* name);

// What a registered command looks like, for consoles and tests.
struct QDK1_CommandInfo {
  std::string name;
  std::string description;
  std::vector<std::pair<std::string, std::string>> subcommands;  // name, description
};
// 0 and the command's texts, or 2.
int QDK1_FindCommand(const char* name, QDK1_CommandInfo* info);
// Runs the command's handler with `text` (null: ""): 0 and its result in
// *result, or 2. The handler runs outside the registry's lock.
int QDK1_RunCommand(const char* name, const char* text, int* result);
