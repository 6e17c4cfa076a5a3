// depotcli's command flow: reads the command line, runs one command through
// a DatastoreManagement and reports each step as one line on `out`.
#pragma once

#include <ostream>
#include <string>

namespace depot {

// Results, which are also the exit code.
enum : int {
  kSuccess = 0,
  kNoArguments = -2,
  kUnsupportedCode = -4,
  kLoginFailed = -5,
  kProjectExists = -6,
  kNoProject = -7,
  kInitFailed = -8,
  kDeleteFailed = -9,
  kCreateProjectFailed = -10,
  kCreateDatastoreFailed = -11,
};

// Runs the command of argv[1..]. The password of codes 1 and 2 (argv[5]) is
// taken and overwritten with blanks in argv at once, so that the process's
// argument list no longer shows it; it is never written anywhere.
int depotMain(int argc, char** argv, std::ostream& out);

// Takes the password of codes 1 and 2 (argv[5]) and overwrites it with
// blanks in argv; empty for other command lines. main calls it before
// anything else, so that the argument list shows it as briefly as possible.
std::string takePasswordArgument(int argc, char** argv);

// depotMain with the password already taken by takePasswordArgument; it is
// wiped before the return.
int depotMain(int argc, char** argv, std::string password, std::ostream& out);

int crtOrDelScript(int code, const std::string& projectName, const std::string& projectPath,
                   const std::string& userName, const std::string& password,
                   const std::string& scriptName, int scriptType, std::ostream& out);

int crtProjectAndDatastore(const std::string& projectName, const std::string& projectPath,
                           std::ostream& out);

}  // namespace depot
