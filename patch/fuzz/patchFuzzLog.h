// The installer log of the patch harnesses: a home folder of their own whose
// log file is /dev/null, so that trace lines cost little and pile up nowhere.
#pragma once

#include <string>

// Sets it up once per process; the scratch folder for input files.
const std::string& patchFuzzHome();
