// Entry, command-line forms, environment defaults, -i and -setZHX.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Xa.h"
#include "qkv1.h"
#include "qtr1.h"

// Entry point: it checks the shape of the command line, fills in environment defaults, and
// dispatches on the switch letter to get, put, instance name, removal or hub-settings copy. Each
// operation returns the exit status listed in Xa.h. checkEnvironmentVariables runs before any
// operation, so BRENWICK_HOME, KEYFILE_DIR and ZQVOLT_DIR are set for all of them. The -i and
// -setZHX operations are handled here.
QTR1_UNIT("ycq_xa", "06.10");

namespace {

const char* const kUsage[] = {
    "Usage (where MSN is the Managed System Name):",
    "  -p <MSN> -pc <PC>  #Sets the config for the given instance. <MSN> can be left",
    "                     #blank for a single instance agent, or when creating a new",
    "                     #agent instance",
    "  -g <MSN> -pc <PC>  #Gets the config for the given instance. <MSN> can be",
    "                     #empty for single instance or default instance.",
    "  -r <MSN> -pc <PC>  #Removes the configuration for the given agent instance",
    "  -i <MSN> -pc <PC>  #Returns the agent's instance name from the given MSN.",
    "                     #This can be used to start/stop agent instances. Agents",
    "                     #that do not support multiple instances return nothing.",
    "  -setZHX <PC>       #Copies the hub settings of the OS agent (vz) to agent <PC>.",
    "  The stream of -p is read from standard input, that of -g written to standard",
    "  output; a first line FULL_CONFIG makes -p replace instead of merge.",
};

void setDefault(const char* name, const std::string& value) {
  QTR1_FUNCTION("setDefault");
  std::string assignment = std::string(name) + "=" + value;
  // Overwrites the variable; the callers only reach here when it is unset or unusable.
  setenv(name, value.c_str(), 1);
  QTR1_TRACE_IF(QTR1_DETAIL, "Defaulting %s", assignment.c_str());
}

}  // namespace

void usage() {
  for (const char* line : kUsage) fprintf(stderr, "%s\n", line);
  fflush(stderr);
}

bool isValidProductCode(const char* pc) {
  size_t n = strlen(pc);
  // "vz" and "a1b" pass; "a", "abcd" and "a_" fail.
  if (n < 2 || n > 3) return false;
  for (size_t i = 0; i < n; i++)
    if (!isalnum(static_cast<unsigned char>(pc[i]))) return false;
  return true;
}

bool isSafeInstanceName(const std::string& name) {
  // "inst-1.b" passes; ".x" and "a/b" fail, so no name can hold a path separator.
  if (!name.empty() && name[0] == '.') return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

void checkEnvironmentVariables() {
  QTR1_FUNCTION("checkEnvironmentVariables");
  // Set but empty (or only a pair of quotes) names no home: treated as unset.
  YCQ::String given;
  if (!YCQ::Util::getBrenwickHomeDir(given)) {
    char exe[PATH_MAX + 1] = {};
    // readlink does not add a terminator, so the returned length is used; on failure the path
    // stays empty and the home becomes "/".
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    // Drop the program's name and its folder: the home is the folder above.
    for (int i = 0; i < 2; i++) {
      size_t slash = path.rfind('/');
      path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    setDefault("BRENWICK_HOME", path.empty() ? "/" : path);
  }
  if (!getenv("KEYFILE_DIR")) {
    // Built from the home as the library reads it: without its quotes.
    YCQ::String dir;
    // When the home still cannot be read, the key directory becomes "/keyfiles".
    if (!YCQ::Util::getBrenwickHomeDir(dir)) dir = YCQ::String("/");
    setDefault("KEYFILE_DIR", dir.str() + "keyfiles");
  }
  if (!getenv("ZQVOLT_DIR")) {
    const char* drive = getenv("SYSTEMDRIVE");
    // An unset SYSTEMDRIVE leaves an empty prefix.
    setDefault("ZQVOLT_DIR", std::string(drive ? drive : "") + "/progra~1/haldor/qsec7");
  }
  QTR1_RETURN_VOID();
}

bool getInstanceName(const char* msn, YCQ::String& instance) {
  QTR1_FUNCTION("getInstanceName");
  // "inst:host:ab" gives "inst"; "host:ab" gives the empty name; "nohost" or "host:" is refused.
  const char* colon = strchr(msn, ':');
  if (colon == nullptr || colon[1] == '\0') {
    XA_REPORT("Invalid MSN format: %s", msn);
    QTR1_RETURN(false);
  }
  if (strchr(colon + 1, ':') != nullptr)
    instance = YCQ::String(msn, static_cast<size_t>(colon - msn));
  else
    instance = YCQ::String();
  QTR1_RETURN(true);
}

int doGetInstance(int argc, char** argv) {
  QTR1_FUNCTION("doGetInstance");
  // Expected: argv[1] "-i", argv[2] the MSN, argv[3] "-pc", argv[4] the PC.
  if (argc != 5 || strcmp(argv[3], "-pc") != 0 || !isValidProductCode(argv[4])) {
    usage();
    QTR1_RETURN(1);
  }
  YCQ::String exitPath;
  // A custom exit replaces the built-in parsing: its status is returned and its output goes
  // straight to standard output, or 4 when it cannot be run.
  if (getAgentXA(argv[4], exitPath)) {
    int code = 0;
    if (!checkAgentXA(exitPath) || !runExit(exitPath, "-i", argv[2], "", code, nullptr, nullptr))
      QTR1_RETURN(4);
    QTR1_RETURN(code);
  }
  YCQ::String instance;
  if (!getInstanceName(argv[2], instance)) {
    XA_REPORT("Invalid format for MSN: %s.", argv[2]);
    QTR1_RETURN(2);
  }
  // The default instance prints an empty line.
  printf("%s\n", instance.c_str().operator char*());
  fflush(stdout);
  QTR1_RETURN(0);
}

int doSetZHX(int argc, char** argv) {
  QTR1_FUNCTION("doSetZHX");
  if (argc != 3 || !isValidProductCode(argv[2])) {
    usage();
    QTR1_RETURN(1);
  }
  YCQ::StrStrMap settings;
  if (!YCQ::ConfigParser::getZHXSettings("vz", settings)) {
    XA_REPORT("Unable to get ZHX settings from OS agent");
    QTR1_RETURN(8);
  }
  // Any earlier store left unfinished is completed or undone before the agent file is locked and
  // written.
  if (!finishStoredFiles(argv[2])) QTR1_RETURN(9);
  YCQ::ConfigLock lock;
  if (!lockAgentFile(argv[2], lock)) QTR1_RETURN(9);
  YCQ::ConfigWriter writer(false);
  if (!writer.writeSettings(argv[2], settings)) {
    XA_REPORT("Unable to write out agent's ZHX configuration");
    QTR1_RETURN(9);
  }
  QTR1_RETURN(0);
}

int xaMain(int argc, char** argv) {
  // argc and argv are passed by address and may be changed, so every check below uses them
  // afterwards.
  QKV1_Main(&argc, &argv, "ycq_xa");
  QTR1_FUNCTION("main");
  if (argc < 3 || argc > 5) {
    usage();
    QTR1_RETURN(1);
  }
  const char* sw = argv[1];
  bool isSetZHX = strcmp(sw, "-setZHX") == 0;
  // "-setZHX" is the only long switch; any other must be exactly two characters starting with "-",
  // so "-gx" gets the usage text.
  if (!isSetZHX && (strlen(sw) != 2 || sw[0] != '-')) {
    usage();
    QTR1_RETURN(1);
  }
  checkEnvironmentVariables();
  // "-s" alone reaches case 's' without being -setZHX and falls through to the unknown-switch
  // message.
  switch (sw[1]) {
    case 'g':
      QTR1_RETURN(doConfigGet(argc, argv));
    case 'i':
      QTR1_RETURN(doGetInstance(argc, argv));
    case 'p':
      QTR1_RETURN(doConfigPut(argc, argv));
    case 'r':
      QTR1_RETURN(doRemoveInstance(argc, argv));
    case 's':
      if (isSetZHX) QTR1_RETURN(doSetZHX(argc, argv));
      break;
    default:
      break;
  }
  fprintf(stderr, "Unknown switch: -%c.", sw[1]);
  fprintf(stderr, "\n");
  fflush(stderr);
  QTR1_RETURN(1);
}
