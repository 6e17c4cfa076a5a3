// The spine of yz6agent: start-up, configuration, ARM copy, loader, take
// action, the service wrapper and the orderly stop.
#pragma once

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
