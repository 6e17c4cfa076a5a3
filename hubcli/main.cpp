#include <cstdio>
#include <cstring>

#include "HubCli.h"
#include "qkv1.h"

namespace {

// Shown for a help word before anything else is needed (YCZFILEPATH, a
// command file); "hubcli help" is the subcommand with the help files.
const char kUsage[] =
    "usage: hubcli login -s [http://|https://]HOST[:PORT][/] [-u USER] [-p PASSWORD] [-t MINUTES]\n"
    "       hubcli SUBCOMMAND [OPTIONS]   served by the handler named in $YCZFILEPATH/yczcommands.txt\n"
    "       hubcli help [SUBCOMMAND]      help from $YCZFILEPATH/<locale>/ycz*Hlp.xml\n"
    "       hubcli logout\n";

bool isHelpWord(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-help") == 0 || strcmp(arg, "-h") == 0 ||
         strcmp(arg, "-?") == 0 || strcmp(arg, "/?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && isHelpWord(argv[1])) {
    fputs(kUsage, stdout);
    return 1;  // as every help that "hubcli help" shows
  }
  QKV1_Main(&argc, &argv, "hubcli");
  return hubcliMain(argc, argv);
}
