// The installer log of the patch harnesses: a home folder of their own. In
// the fuzzers the log takes its debug form, whose lines go to standard
// output, opened once on /dev/null (the file form opens and closes the file
// for every line, which held the fuzzers to a few dozen inputs a second); in
// the replay tests the log file is a link to /dev/null.
#pragma once

#include <string>

// Sets it up once per process; the scratch folder for input files.
const std::string& patchFuzzHome();
