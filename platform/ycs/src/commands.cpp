// The command registry: registered commands by name under one mutex.
#include <map>
#include <mutex>

#include "qdk1.h"

namespace {

// Keeps the info that QDK1_FindCommand copies out next to the handler that QDK1_RunCommand calls.
struct Command {
  QDK1_CommandInfo info;
  QDK1_Handler handler;
};

std::mutex& commandMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> map;
  return map;
}

}  // namespace

int QDK1_RegisterCommand(const char* name, const char* description,
                         const QDK1_Subcommand* subcommands, uint32_t subcommandCount,
                         QDK1_Handler handler) {
  // A null subcommand array is accepted only with a count of zero.
  if (name == nullptr || name[0] == 0 || description == nullptr || handler == nullptr ||
      (subcommands == nullptr && subcommandCount != 0))
    return QDK1_BAD_ARGUMENT;
  Command c;
  c.info.name = name;
  c.info.description = description;
  for (uint32_t i = 0; i < subcommandCount; ++i) {
    // A nameless subcommand rejects the whole call before anything is inserted, so a failed
    // registration leaves the registry unchanged.
    if (subcommands[i].name == nullptr) return QDK1_BAD_ARGUMENT;
    c.info.subcommands.emplace_back(subcommands[i].name,
                                    subcommands[i].description ? subcommands[i].description : "");
  }
  c.handler = handler;
  std::lock_guard<std::mutex> hold(commandMutex());
  // emplace never overwrites: a second registration of a name keeps the first entry and returns
  // QDK1_EXISTS.
  return commands().emplace(name, std::move(c)).second ? QDK1_OK : QDK1_EXISTS;
}

int QDK1_UnregisterCommand(const char* name) {
  if (name == nullptr) return QDK1_NOT_FOUND;
  std::lock_guard<std::mutex> hold(commandMutex());
  return commands().erase(name) == 1 ? QDK1_OK : QDK1_NOT_FOUND;
}

int QDK1_FindCommand(const char* name, QDK1_CommandInfo* info) {
  if (name == nullptr) return QDK1_NOT_FOUND;
  std::lock_guard<std::mutex> hold(commandMutex());
  auto it = commands().find(name);
  if (it == commands().end()) return QDK1_NOT_FOUND;
  if (info != nullptr) *info = it->second.info;
  return QDK1_OK;
}

int QDK1_RunCommand(const char* name, const char* text, int* result) {
  QDK1_Handler handler = nullptr;
  {
    std::lock_guard<std::mutex> hold(commandMutex());
    auto it = name ? commands().find(name) : commands().end();
    if (it == commands().end()) return QDK1_NOT_FOUND;
    handler = it->second.handler;
  }
  // The handler runs after the lock is released, so it may register, unregister or run commands
  // without deadlocking on the non-recursive mutex; QDK1_OK only says the command was found, and
  // the handler's own code goes to result.
  int r = handler(text != nullptr ? text : "");
  if (result != nullptr) *result = r;
  return QDK1_OK;
}
