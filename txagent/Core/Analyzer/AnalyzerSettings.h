// Process-wide settings and directories of the analyzer.
//
// Written once by the agent's start-up before the analyzer and the ARM
// intake start; read-only afterwards, so readers take no lock.
#pragma once

#include <cstdint>

// Overtime (interval) length in minutes; default 5. 0 is refused (5 is kept).
void setOvertimeInterval(int32_t minutes);
int32_t getOvertimeInterval();
// Summary span in hours; default 24. 0 is refused (24 is kept).
void setSummaryInterval(int32_t hours);
int32_t getSummaryInterval();
// Limit of ARM data-file monitors; default 40, negative for no limit. 0 is
// refused (40 is kept).
void setMaxThreads(int32_t threads);
int32_t getMaxThreads();

// Seconds the ARM intake waits at its start for a first transaction pattern
// before it reads on; default 120, 0 reads at once.
void setPatternWait(int32_t seconds);
int32_t getPatternWait();

// Sets the base directory and derives and creates the directory tree under
// it. A null path changes nothing; an empty path clears every directory and
// creates nothing.
void setBaseDir(const char* path);

// Current directories; empty until setBaseDir has run. The ARM directories
// and the ODI subdirectories end with "/" where noted:
const char* getBaseDir();     // base
const char* getODIDir();      // base/odi
const char* getARMDataDir();  // base/arm/log/<QORM_COLLECTOR or "cat">
const char* getARMODIDir();   // base/odi/arm/
const char* getCATODIDir();   // base/odi/cat/
