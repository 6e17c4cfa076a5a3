// Command line and main flow of `qormpatch`: parse the arguments, publish
// the home directory as BRENWICK_HOME, open the log, run one operation and
// report. Exit codes: 0 success, 1 usage, 2 no home directory, otherwise
// the status code of the failed operation (999 from the process runner).
#pragma once

#include <string>

// The whole program; returns the exit code.
int qormpatchMain(int argc, char** argv);

// Checks the home directory ("/" appended when missing), makes a relative
// one absolute (links and "." resolved against the working folder) and sets
// BRENWICK_HOME to it, trimmed and quoted when it holds a blank. Ends the
// program with exit code 2 when the directory does not exist.
void setHomeDir(const std::string& home);

// Each returns 0 or a status code.
int installPatch(const std::string& path);
int testPatch(const std::string& path);
int validatePatch(const std::string& path);
// The built-in test run of "-utest": admits and installs
// home + "temp/yez_winnt_qvma_fp0001.cab" without the package processor;
// returns 0 or the failing step's code.
int testPatchProcessor();
void printUsage();

