// The installer's process runner: a child program with its standard output
// and standard error captured (or passed through), run to its end.
//
// A child that cannot be started does not end the installer: the runner logs
// the error, sets the process-wide "could not start" flag and returns false,
// so that the caller's "did not run" path runs. The patch run reads the flag
// after its own failure path to end with the fixed lines and 999.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win_process.h"

// Runs the program command[0] with the arguments that follow. The command
// line given to the system is command[0] in double quotes, then each text
// followed by one blank, split again by the Windows rules (so an argument
// with blanks becomes several, as on Windows). Input is empty. When
// `output` or `error` is given it receives that stream (each chunk up to its
// first zero byte); otherwise the stream is written to this process's own.
// Returns once every holder of the pipes has closed them and the child has
// ended; `exitCode` then holds its code (128 + N for signal N). False when a
// pipe could not be made or the child could not be started.
[[nodiscard]] bool runCommand(std::vector<std::string> command, int* exitCode = nullptr,
                              std::string* output = nullptr, std::string* error = nullptr);

// A pipe whose write end a child inherits (as a standard stream) and whose
// read end it does not. False, with the error logged, on failure.
[[nodiscard]] bool createPipeOut(int& readEnd, int& writeEnd);

// Starts the command (see runCommand) with the write ends as its standard
// output and standard error; null when it could not be started, with the
// Windows error in `*startError`.
std::unique_ptr<win::ChildProcess> createChildProcess(const std::vector<std::string>& command,
                                                      int outputWrite, int errorWrite,
                                                      DWORD* startError);

// The bytes read, or -1 when the read fails or the data has ended.
int readPipe(int readEnd, char* buffer, size_t size);

// True once a child could not be started during this run.
bool processStartFailed();
void resetProcessStartFailed();
