// ygwmesg: sends one message or trace command to a running agent.
#include "MessageCommand.h"

int main(int argc, char** argv) { return ygwmesgMain(argc, argv); }
