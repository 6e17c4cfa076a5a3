// depotcli: creates a test project with its datastore, or adds or deletes a
// script, through the test-management product's COM servers.
#include <iostream>
#include <string>
#include <utility>

#include "DepotCli.h"

int main(int argc, char** argv) {
  // First: other local users can read the argument list in /proc.
  std::string password = depot::takePasswordArgument(argc, argv);
  int result = depot::depotMain(argc, argv, std::move(password), std::cout);
  std::cout.flush();
  return result;
}
