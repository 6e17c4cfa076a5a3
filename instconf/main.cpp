/*
 * Passes the command line unchanged to xaMain and returns its status as the process exit code.
 */
#include "Xa.h"

int main(int argc, char** argv) { return xaMain(argc, argv); }
