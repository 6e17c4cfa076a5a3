// The spine of yz6agent: start-up, configuration, ARM copy, loader, take
// action, the service wrapper and the orderly stop.
#pragma once

#include <cstdint>

#include "win_base.h"

class QyogxAutomationCapsule;

// Configuration (working directory, paths, property map).
void prepareMsgFileName();
void readAgentConfig();
// Sets yz2_agent_name and justhostname from the DNS host name; null when it
// could not be read.
void setAgentNames(const char* dnsHostName);
// Copies the ARM run-time files that are newer from YZ2_LibDir to YZ2_BaseDir.
void copyArmThings();

// The analyzer settings as the property file gives them: `text` as a whole
// number from `lowest` to `highest`; else the default `fallback`, with an
// "Invalid" trace naming the setting, the text and the default. The bounds
// keep an interval's seconds within the 32-bit arithmetic that uses them.
constexpr int32_t kMaxOvertimeMinutes = 1440;     // a day
constexpr int32_t kMaxSummaryHours = 8760;        // a year
constexpr int32_t kMaxPatternWaitSeconds = 600;
int32_t readSetting(const char* name, const char* text, int32_t lowest, int32_t highest,
                    int32_t fallback);

// Loader and take action, handed to the framework.
int LoadAgents();
int HandleTakeAction(QyogxAutomationCapsule* capsule);

// The agent main that both modes run, and its two halves.
int QyMain(int argc, char** argv);
void prepare_startup(int argc, char** argv);
void prepare_shutdown();

// Fatal errors: trace, then end the process with `code` (modulo 256).
[[noreturn]] void ErrorHandler(const char* text, DWORD code);
char* MessageFromSystem(DWORD code, char* buffer);

// The service half: ServiceMain and its control handler.
void ServiceMain(DWORD argc, char** argv);
void ServiceCtrlHandler(DWORD control);
// Creates the status lock's companions; main calls it first.
void initServiceState();
