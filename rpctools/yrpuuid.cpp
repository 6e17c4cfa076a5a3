// yrpuuid: prints a new NCS 1.5 UUID, alone or in interface skeletons and
// initialisers.
#include <cstdio>
#include <cstring>

#include "qkv1.h"
#include "qtr1.h"
#include "yrp.h"

QTR1_UNIT("yrpuuid", "01.05");

namespace {

// Prints a C initialiser with zero-padded widths of 8, 4, 4 and 2 hex digits, and the seven host
// bytes in inner braces.
void printC(const uuid__t& u) {
  printf("= { 0x%8.8x,\n    0x%4.4x,\n    0x%4.4x,\n    0x%2.2x,\n    {0x%2.2x, 0x%2.2x, 0x%2.2x, "
         "0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x} };\n",
         u.time_high, u.time_low, u.reserved, u.family, u.host[0], u.host[1], u.host[2],
         u.host[3], u.host[4], u.host[5], u.host[6]);
}

// Prints the same fields in Pascal form, with "16#" prefixes and chr() around the byte fields.
void printPascal(const uuid__t& u) {
  printf(":= [\n    time_high := 16#%8.8x,\n    time_low := 16#%4.4x,\n    reserved := 16#%4.4x,\n"
         "    family := chr(16#%2.2x),\n    host := [chr(16#%2.2x), chr(16#%2.2x), chr(16#%2.2x), "
         "chr(16#%2.2x), chr(16#%2.2x), chr(16#%2.2x), chr(16#%2.2x)]\n    ]\n",
         u.time_high, u.time_low, u.reserved, u.family, u.host[0], u.host[1], u.host[2],
         u.host[3], u.host[4], u.host[5], u.host[6]);
}

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "yrpuuid");
  QTR1_FUNCTION("main");
  uuid__t uuid;
  // One UUID per run is shared by every output form, and its text is encoded once.
  uuid__gen(&uuid);
  char text[40];
  uuid__encode(&uuid, text);
  // With no arguments the bare text is the only output.
  if (argc < 2) printf("%s\n", text);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // The banner returns at once: later arguments are ignored, and earlier ones have already
    // printed.
    if (YRPM0_MatchCommand("-version", arg, 2)) {
      printf("uuid_gen/nck version 1.5.1\n");
      QTR1_RETURN(0);
    } else if (strcmp(arg, "-p") == 0) {
      // "%%" prints a literal "%" before the language name.
      printf("%%pascal\n[\nuuid(%s),\nversion(1)\n]\ninterface INTERFACENAME;\n\nend;\n", text);
    } else if (strcmp(arg, "-c") == 0) {
      printf("%%c\n[\nuuid(%s),\nversion(1)\n]\ninterface INTERFACENAME {\n\n}\n", text);
    } else if (strcmp(arg, "-t") == 0) {
      printf("%s\n", text);
    } else if (strcmp(arg, "-C") == 0) {
      printC(uuid);
    } else if (strcmp(arg, "-P") == 0) {
      printPascal(uuid);
    } else {
      // An unknown argument prints the usage on stderr and stops the loop, but the exit status
      // stays 0.
      fprintf(stderr, "usage: yrpuuid {[-p -c -P -C -t] | [-v[ersion]]}\n");
      break;
    }
  }
  QTR1_RETURN(0);
}
