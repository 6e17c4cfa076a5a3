// depotcli: creates a test project with its datastore, or adds or deletes a
// script, through the test-management product's COM servers.
#include <iostream>

#include "DepotCli.h"

int main(int argc, char** argv) {
  int result = depot::depotMain(argc, argv, std::cout);
  std::cout.flush();
  return result;
}
