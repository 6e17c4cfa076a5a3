// The agent's settings: environment variables fixed once at start-up into
// process-wide values, and the action ID counter. Read by the agent and by
// the hub it builds; the registry pointers are the agent's (agentRegistries.h).
//
// Threads: readAgentSettings runs before any reader thread starts; the values
// are read without a lock afterwards. setDemandReport and getNextActionID are
// safe from any thread.
#pragma once

#include <cstdint>

// Fixes YQZA_GLOBALIZATION_ENABLED (before the agent declares its identity).
void readGlobalizationSetting();
// Fixes every other setting (and the globalization flag if not yet fixed).
// Each variable is read at most once per process.
void readAgentSettings();
// Forgets every fixed value and the mask of variables read (tests).
void resetAgentSettings();

// Numbers.
int getMaxEventEntries();
int getMaxApplications();
int getMaxAttrGroupPerAppl();
int getCleanupTrigger();
int getMaxWaitUDL();
int getMaxValuesBufSize();
int getMaxAttrsPerTable();
int getEmitDupRec();
int getMaxDeferredRequest();
int getMaxDeferredReportRequest();
int getReportRequestExpiration();
// Flags: the first character of the value, NUL for an empty value.
char getWriteOptLog();
char getQZCCommand();
char getNodenameUsageNormal();
char getTimestampFormat();
char getDemandReport();
void setDemandReport(char flag);
char getGlobalizationEnabled();
char getTakeActionLogonID();
char getIgnoreClearPriorData();
char getHttpUseLogonID();
char getOutputDebug();
char getUseHostInfo();
char getEnumIntFormat();
// The table name of the hub's action rows (at most 10 characters).
const char* getActionTableName();
// Texts used by start-up; null when the variable is unset.
const char* getStartupDP();           // at most 255 characters, upper case
const char* getClientProcess();
const char* getAtomicSituationsSetting();
const char* getWaitForAPIServer();
const char* getAgentLocale();         // at most 16 characters, may be empty

// 1, 2, ... 2147483647, then 1 again; never the same number twice between
// wrap-arounds, from any number of threads.
int32_t getNextActionID();
// Sets the counter so that the next call returns value + 1 (tests).
void setActionIDCounter(int32_t value);
