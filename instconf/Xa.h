// The agent-instance configuration tool ycq_xa: operations and helpers.
// Every operation returns the tool's exit status:
//   0 success, 1 wrong command line, 2 bad managed-system name,
//   3 instance to remove not found, 4 stream or configuration unreadable,
//   5 basic section present or unreadable, 6 file not written,
//   7 basic section not written, 8 hub settings not read,
//   9 hub settings not written, 10 service account not set.
// A custom exit that exists but cannot be run gives 4 for every operation.
#pragma once

#include <string>

#include "ycq.h"

// Writes "Error line(<line>): <message>\n" to standard error and traces the
// same text at the error level.
void xaReport(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define XA_REPORT(...) xaReport(__LINE__, __VA_ARGS__)

// Main flow (XaMain.cpp).
int xaMain(int argc, char** argv);
void usage();
void checkEnvironmentVariables();
// True and the instance name of "instance:host:PC" / "host:PC".
bool getInstanceName(const char* msn, YCQ::String& instance);
// PC: 2 or 3 letters or digits.
bool isValidProductCode(const char* pc);
// Instance names that may become part of a file name: letters, digits, "_",
// "-" and ".", not beginning with "."; the empty name is valid.
bool isSafeInstanceName(const std::string& name);
int doGetInstance(int argc, char** argv);
int doSetZHX(int argc, char** argv);

// Get and put (ConfigStream.cpp).
int doConfigGet(int argc, char** argv);
int doConfigPut(int argc, char** argv);
// With a lock: before the current configuration is read, the files that
// the put will write are locked (6 when they cannot be).
int getFullConfig(const char* pc, const char* msn, YCQ::AgentConfig& config,
                  YCQ::ConfigLock* lock = nullptr);
int getConfig(const char* pc, const char* msn, YCQ::AgentConfig& config);
void readStdIn(std::string& text);
// False when a tagged value could not be converted or the stream key is
// not usable; the configuration may then be partly converted.
bool convertScrambledPasswords(YCQ::AgentConfig& config);
bool convertToScrambledPasswords(YCQ::AgentConfig& config);
// The stream key from YCQ_XA_STREAM_KEY (default "ZQV_HNTR"); false when
// it is not 8 characters.
bool getStreamKey(std::string& key);
// The text for a trace: every tagged value shown as its tag followed by
// "***", and the value of every "<key>=" line whose key ends in "PASSWORD"
// (any letter case) as "********".
std::string maskTaggedValues(const std::string& text);
// Serialise the read-merge-write of stored configurations between
// processes: the agent file's lock (basic section, hub settings) and an
// instance file's lock. Take the agent's first. False (reported): not held.
bool lockAgentFile(const char* pc, YCQ::ConfigLock& lock);
bool lockInstanceFile(const char* pc, const YCQ::String& instance, YCQ::ConfigLock& lock);

// Finishes or undoes what a killed or failed store of agent pc left (see
// YCQ::ConfigWriter::finishStore); false, reported, when it could not.
bool finishStoredFiles(const char* pc);

// Custom exits and command running (CustomExit.cpp).
bool getAgentXA(const char* pc, YCQ::String& path);
// False, with a report naming it, when the exit found cannot be run.
bool checkAgentXA(const YCQ::String& path);
// runCommand of exitCommand(path, sw, msn); false, with a report naming
// the exit, when it could not be started.
bool runExit(const YCQ::String& path, const char* sw, const char* msn, const std::string& input,
             int& exitCode, std::string* output, std::string* error);
// Output or error null: written to this process's descriptor 1 or 2.
bool runCommand(const std::string& command, const std::string& input, int& exitCode,
                std::string* output, std::string* error);
// "<quoted exit path> -<switch> <quoted msn>" (no name: ends after the switch).
std::string exitCommand(const YCQ::String& path, const char* sw, const char* msn);
// Forgets the cached exits (tests).
void resetAgentXACache();

// Service account (RunAs.cpp).
int getRunAs(const char* pc, const YCQ::String& instance, YCQ::AgentConfig& config);
int setRunAs(const char* pc, const YCQ::String& instance, YCQ::AgentConfig& config);
std::string serviceIniPath(const char* pc, const YCQ::String& instance);
// The instance's service settings (INI) and environment file, when they are
// the running user's own and group or others may write them, are taken over
// with the mode ycq_xa creates them with (0644), said once in the trace.
void takeOverInstanceFiles(const char* pc, const YCQ::String& instance);
// True when a startup section holds a Password neither empty nor tagged.
bool hasClearStartupPassword(YCQ::AgentConfig& config);
// A service password stored in the clear (by an earlier version) in the
// instance's file is stored encrypted, in a 0600 file, under the instance's
// lock; the other values are kept. True when there was none or it is done.
bool storeClearPasswordsEncrypted(const char* pc, const YCQ::String& instance);
// False when the value holds a CR, LF or NUL: it would break or add lines
// of an INI or environment file.
bool isOneLineValue(const std::string& value);
// 10 (reported) when a startup section's Username, which becomes a line of
// the service settings, is not one line; else 0.
int checkStartupValues(YCQ::AgentConfig& config);
// Every untagged, non-empty startup Password to its stored (encrypted) form,
// or to its stream (scrambled) form; false, reported, when one failed.
bool encryptStartupPasswords(YCQ::AgentConfig& config);
bool scrambleStartupPasswords(YCQ::AgentConfig& config);

// Instance creation and removal (InstanceLifecycle.cpp).
// False, reported, when the agent's descriptor y<PC>_desc.xml is missing
// or does not parse: a creation then lays nothing down.
bool hasAgentDescriptor(const char* pc);
int createWin32AgentInstance(const char* pc, const YCQ::String& instance);
int doRemoveInstance(int argc, char** argv);
