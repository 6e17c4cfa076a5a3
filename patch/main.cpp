/*
 * Entry point of qormpatch; returns the exit code qormpatchMain gives.
 */
#include "patch/QormPatch.h"

int main(int argc, char** argv) { return qormpatchMain(argc, argv); }
