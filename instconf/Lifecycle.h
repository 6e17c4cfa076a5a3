// Pieces of instance creation and removal, for tests.
#pragma once

#include <string>

#include "win_registry.h"
#include "ycq.h"

// The text's line "key=value" for the first "key=" (plain substring
// search), trimmed; "key=" + defaultValue when absent or not ended by "\n".
std::string getProperty(const std::string& text, const std::string& key, const std::string& defaultValue);
bool createENVFile(const std::string& dir, const char* pc, const std::string& instance);
int createAgentINIFile(const std::string& dir, const char* pc, const std::string& instance);
bool isTemplateBasedConfig(YCQ::Agent& agent);
// The yuzconfg command line: program and -ci argument quoted when needed.
std::string yuzconfgCommand(const std::string& home, const char* pc, const std::string& instance);
int runYuzConfgCI(const char* pc, const std::string& instance);
// Deletes a key and every key below it; true on success.
bool deleteRegistryTree(HKEY root, const std::string& path);
// True when the service is gone or was never there.
bool deleteService(const std::string& name);
// The BzqVers value of the product INI in dir, "Ver610" by default.
std::string productVersion(const std::string& dir, const char* pc);
// Removes the instance's files, registry key tree and service; what is
// already gone counts as removed. The number of steps that failed (each
// reported).
int removeInstanceWin32(const char* pc, const std::string& instance);
