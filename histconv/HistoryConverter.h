// The whole run of ygwrloff: options, meta-file, rename, conversion.
#pragma once

namespace histconv {

// Runs the program with its command line; every message goes to standard
// output. Returns the exit code: 0 after a complete run, 1 otherwise.
int runConverter(int argc, const char* const* argv);

}  // namespace histconv
