/*
 * Turns the command line into one command and runs it through a DatastoreManagement. depotMain
 * checks the code in argv[1] and the argument count, then calls crtOrDelScript for codes 1, 2, 11
 * and 21 or crtProjectAndDatastore for code 30. Each of those creates the instance and runs
 * initialize, projectExists and the later steps in order, stopping at the first failure, then
 * releases and deletes the instance it made. Every step writes a line to out, and the result
 * doubles as the exit code. The password, taken out of argv beforehand, is wiped before depotMain
 * returns.
 */
#include "DepotCli.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "DatastoreManagement.h"

namespace depot {

namespace {

constexpr int kAddWithPassword = 1;
constexpr int kDeleteWithPassword = 2;
constexpr int kAddWithoutPassword = 11;
constexpr int kDeleteWithoutPassword = 21;
constexpr int kCreateProject = 30;
// Counts include argv[0]: code, project name, path, user, password, script name and type make
// eight; without the password seven; code, name and path four.
constexpr int kArgsWithPassword = 8;
constexpr int kArgsWithoutPassword = 7;
constexpr int kArgsForProject = 4;

const char* const kUsage[] = {
    "Usage: depotcli.exe <Arguments>", "<Arguments>",
    "Argument 1 - [1|2|11|21|30]",     "Argument 2 - <Project Name>",
    "Argument 3 - <Project Path>",     "Argument 4 - <User Name>",
    "Argument 5 - <Password>",         "Argument 6 - <Script Name>",
    "Argument 7 - <Script Type>",
};

// Takes the password out of the argument memory: the text is copied, then
// every byte of it is overwritten with a blank.
std::string takePassword(char* argument) {
  std::string password = argument;
  memset(argument, ' ', password.size());
  return password;
}

// Overwrites a text before it goes, so no copy of a password lingers.
void wipe(std::string& text) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores as dead before
  // clear; an empty text gets a null pointer, but the loop then never runs.
  volatile char* p = text.empty() ? nullptr : &text[0];
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Releases and deletes the instance, with the lines of both steps.
void releaseAndDelete(std::unique_ptr<DatastoreManagement>& manager, std::ostream& out) {
  out << "Releasing DatastoreManager instance\n";
  manager->release();
  out << "Done releasing DatastoreManager instance\n";
  out << "Deleting DatastoreManager instance\n";
  manager.reset();
  out << "Done deleting DatastoreManager instance\n";
}

// Creates the instance with its lines; null (after the error line) when it
// cannot be made.
std::unique_ptr<DatastoreManagement> createManager(std::ostream& out) {
  out << "Creating DatastoreManagement instance\n";
  // nothrow new turns an allocation failure into null instead of std::bad_alloc, so the null check
  // below can be reached.
  std::unique_ptr<DatastoreManagement> manager(new (std::nothrow) DatastoreManagement);
  if (!manager) {
    out << "ERROR: DatastoreManagement instance is NULL\n";
    return nullptr;
  }
  out << "Created new DatastoreManagement instance\n";
  out << "Initializing DatastoreManager instance\n";
  return manager;
}

}  // namespace

int crtOrDelScript(int code, const std::string& projectName, const std::string& projectPath,
                   const std::string& userName, const std::string& password,
                   const std::string& scriptName, int scriptType, std::ostream& out) {
  out << "Entry depotcli.crtOrDelScript\n";
  out << "Entry depotcli.crtOrDelScript: projName=|" << projectName << "|,projPath=|"
      << projectPath << "|,userName=|" << userName << "|,scriptName=|" << scriptName
      << "|,scriptType=|" << scriptType << "|\n";
  std::unique_ptr<DatastoreManagement> manager = createManager(out);
  if (!manager) return kNoProject;

  int result = kSuccess;
  // The steps run strictly in order, each only when the one before returned 0: initialize,
  // projectExists, login, then the add or delete.
  if (manager->initialize(projectName, projectPath) != 0) {
    out << "DatastoreManagement initialization failed\n";
    result = kInitFailed;
  } else {
    out << "Checking for the existence of the project\n";
    if (manager->projectExists(projectName) != 0) {
      out << "Sorvane Project doesn't exist\n";
      result = kNoProject;
    } else {
      out << "Logging into the project\n";
      out << "Username is: " << userName << "\n";
      // Reached through depotMain's three-argument form, codes 11 and 21 log in with an empty
      // password, since takePasswordArgument only takes one for codes 1 and 2.
      if (manager->login(userName, password) != 0) {
        out << "Login to Project failed\n";
        result = kLoginFailed;
      } else {
        out << "Adding/Deleting script to the project\n";
        if (code == kAddWithPassword || code == kAddWithoutPassword) {
          out << "Adding script\n";
          if (manager->addScript(scriptName, scriptType) != 0) {
            out << "Script insertion failed\n";
            result = kInitFailed;
          } else {
            out << "Done creating script\n";
          }
        } else if (code == kDeleteWithPassword || code == kDeleteWithoutPassword) {
          out << "Deleting script\n";
          if (manager->deleteScript(scriptName) != 0) {
            out << "Script deletion failed\n";
            result = kDeleteFailed;
          } else {
            out << "Done deleting script\n";
          }
        } else {
          out << "Error: Script Addition/Deletion unsupported command code=|" << code << "|\n";
          result = kUnsupportedCode;
        }
      }
    }
  }
  // Reached on every path after createManager succeeds, so release and the destructor run even
  // after a failed initialize.
  releaseAndDelete(manager, out);
  return result;
}

int crtProjectAndDatastore(const std::string& projectName, const std::string& projectPath,
                           std::ostream& out) {
  out << "Entry depotcli.crtProjectAndDatastore(): projName=|" << projectName << "|,projPath=|"
      << projectPath << "\n";
  std::unique_ptr<DatastoreManagement> manager = createManager(out);
  int result = kSuccess;
  if (!manager) {
    result = kNoProject;
  } else if (int status = manager->initialize(projectName, projectPath); status != 0) {
    out << "ERROR: DatastoreManagement initialization failed with status=|" << status << "|\n";
    result = kInitFailed;
    // This branch releases here because the else branch below releases on its own; the
    // null-manager branch has nothing to release.
    releaseAndDelete(manager, out);
  } else {
    out << "Checking for the existence of the project\n";
    status = manager->projectExists(projectName);
    if (status == 0) {
      out << "ERROR: Sorvane Project=|" << projectName << "| exists, not creating it\n";
      result = kProjectExists;
    } else {
      out << "Project=|" << projectName << "| does not exist. Creating project and datastore\n";
      status = manager->createProject();
      if (status != 0) {
        out << "ERROR: Failed to create Project=|" << projectName << "| status=" << status
            << "|\n";
        result = kCreateProjectFailed;
      } else {
        out << "Successfully created Sorvane Project=|" << projectName
            << "|. Creating test datastore.\n";
        status = manager->createDatastore();
        if (status != 0) {
          out << "ERROR: Failed to create Datastore for Project=|" << projectName
              << "| status=|" << status << "|\n";
          result = kCreateDatastoreFailed;
        } else {
          out << "Successfully created Sorvane Test Datastore for Project=|" << projectName
              << "|\n";
        }
      }
    }
    // status is that of the last step run: 0 from projectExists when the project already exists,
    // otherwise the failing or final createProject or createDatastore value.
    out << "Done creating Sorvane Project and Test Datastore project=|" << projectName
        << "|,status=|" << status << "|\n";
    releaseAndDelete(manager, out);
  }
  out << "Exit depotcli.crtProjectAndDatastore(): returnCode=|" << result << "|\n";
  return result;
}

std::string takePasswordArgument(int argc, char** argv) {
  // argv[5] exists only when argc is at least 6; shorter command lines have no password to take.
  if (argc <= 5) return std::string();
  int code = atoi(argv[1]);
  if (code != kAddWithPassword && code != kDeleteWithPassword) return std::string();
  // The count is not checked against eight here, so a code-2 line of six arguments still has
  // argv[5] blanked, though depotMain then rejects it.
  return takePassword(argv[5]);
}

int depotMain(int argc, char** argv, std::ostream& out) {
  // takePasswordArgument runs before the overload's body, so the password is out of argv before
  // any line is written.
  return depotMain(argc, argv, takePasswordArgument(argc, argv), out);
}

int depotMain(int argc, char** argv, std::string password, std::ostream& out) {
  out << "Entry depotcli.main()\n";
  int result = kSuccess;
  if (argc < 2) {
    out << "Error: Insufficient arguments num args=|" << argc << "| No arguments supplied.\n";
    result = kNoArguments;
  } else {
    // atoi gives 0 for a non-numeric code, which matches no command and ends as kUnsupportedCode
    // once the project-argument check passes.
    int code = atoi(argv[1]);
    bool withPassword = code == kAddWithPassword || code == kDeleteWithPassword;
    bool scriptCode = withPassword || code == kAddWithoutPassword ||
                      code == kDeleteWithoutPassword;
    // The project-argument check comes before the per-code count, so a line of fewer than four
    // arguments gives kNoArguments even for an unknown code.
    if (argc < kArgsForProject) {
      out << "Error: Argument count=|" << argc
          << "| does not contain project name and path  for commandCode=|" << code << "|\n";
      result = kNoArguments;
    } else if (scriptCode) {
      int wanted = withPassword ? kArgsWithPassword : kArgsWithoutPassword;
      if (argc != wanted) {
        out << "Error: Argument count=|" << argc
            << (withPassword ? "| and should be eight for script Addition/Deletion with password "
                               "option=|"
                             : "| and should be seven for script Addition/Deletion without "
                               "password option=|")
            << code << "|\n";
        result = kNoArguments;
      } else {
        // Script name and type follow the password when there is one. For "1 p1 /p user pw s1 1"
        // (argc 8) at is 6, so the name is argv[6] and the type argv[7]; for code 11 they are
        // argv[5] and argv[6].
        int at = withPassword ? 6 : 5;
        std::string projectName = argv[2];
        std::string scriptName = argv[at];
        result = crtOrDelScript(code, projectName, argv[3], argv[4], password, scriptName,
                                atoi(argv[at + 1]), out);
        if (result != 0) {
          out << "ERROR Adding/Deleting Sorvane Script: returnCode=|" << result;
        } else {
          out << "Successfully Added/Deleted Sorvane Script: ";
        }
        out << (result != 0 ? "|," : "") << "commandCode=|" << code << "|,projectName=|"
            << projectName << "|,scriptName=|" << scriptName << "|\n";
      }
    } else if (code == kCreateProject) {
      std::string projectName = argv[2];
      result = crtProjectAndDatastore(projectName, argv[3], out);
      if (result != 0) {
        out << "ERROR creating Sorvane Project and Test Datastore: returnCode=|" << result
            << "|,";
      } else {
        out << "Successfully created Sorvane Project and Test Datastore: ";
      }
      out << "commandCode=|" << code << "|,projectName=|" << projectName << "|\n";
    } else {
      out << "Error: Unsupported command code=|" << code << "|\n";
      result = kUnsupportedCode;
    }
  }
  // Wiped on every path, including the ones that never used the password.
  wipe(password);
  // The range covers -4 to -2, so the usage lines follow an unsupported code or a wrong argument
  // count but not a failed operation such as kInitFailed (-8).
  if (result >= kUnsupportedCode && result <= kNoArguments) {
    for (const char* line : kUsage) out << line << "\n";
  }
  out << "Exit depotcli.main() returnCode=|" << result << "|\n";
  return result;
}

}  // namespace depot
