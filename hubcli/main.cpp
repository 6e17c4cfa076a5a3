#include "HubCli.h"
#include "qkv1.h"

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "hubcli");
  return hubcliMain(argc, argv);
}
