/*
 * Walks the command line once, matching option names without regard to case, and fills an Options
 * record. -s or a bare source path derives the meta-file, output and rename paths from the source,
 * but only where they are still empty, so -m, -o and -r win whether they come before or after it.
 * The final check refuses any run left without one of the four paths.
 */
#include "Options.h"

#include <strings.h>

#include <ctime>

namespace histconv {
namespace {

bool optionIs(const char* arg, const char* option) { return strcasecmp(arg, option) == 0; }

// -s and a bare source path: the other paths follow from the source unless
// they were given before it.
void setSource(Options& options, const std::string& source, const std::string& dayOfYear) {
  options.source = source;
  // For source "data/hist" on day 042: meta "data/hist.hdr", output "data/hist.042", rename
  // "data/hist.old".
  if (options.metaFile.empty()) options.metaFile = source + ".hdr";
  if (options.output.empty()) options.output = source + "." + dayOfYear;
  if (options.renameTo.empty()) options.renameTo = source + ".old";
}

}  // namespace

void printUsage(FILE* out) {
  fputs(
      "USAGE : ygwrloff [-h] [-g] [-d delimitor] [-m meta-file] [-r rename-source-file-to] "
      "[-o output-file] {-s source-file | source-file} \n",
      out);
}

std::string currentDayOfYear() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char day[8];
  // "%j" writes three digits and its terminator, so eight bytes are enough.
  strftime(day, sizeof day, "%j", &local);
  return day;
}

bool parseOptions(int argc, const char* const* argv, const std::string& dayOfYear, Options& options,
                  FILE* out) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionIs(arg, "-h")) {
      options.header = true;
      continue;
    }
    if (optionIs(arg, "-g")) {
      options.cutNames = false;
      continue;
    }
    const bool takesValue = optionIs(arg, "-s") || optionIs(arg, "-m") || optionIs(arg, "-r") ||
                            optionIs(arg, "-o") || optionIs(arg, "-d");
    if (takesValue) {
      if (i + 1 >= argc) {
        printUsage(out);
        return false;
      }
      // The value is consumed even when it begins with '-', so "-o -h" names the output "-h".
      const std::string value = argv[++i];
      if (optionIs(arg, "-d")) {
        // An empty delimiter is accepted and joins columns with nothing between them.
        if (value.size() > kMaxDelimiterLength) {
          fprintf(out, "%s : Delimitor is too long\n", value.c_str());
          return false;
        }
        options.delimiter = value;
        continue;
      }
      if (value.size() > kMaxPathLength) {
        fprintf(out, "%s : Path name too long\n", value.c_str());
        return false;
      }
      if (optionIs(arg, "-s")) {
        setSource(options, value, dayOfYear);
      } else if (optionIs(arg, "-m")) {
        options.metaFile = value;
      } else if (optionIs(arg, "-r")) {
        options.renameTo = value;
      } else {
        options.output = value;
      }
      continue;
    }
    if (arg[0] == '-') {
      fprintf(out, "Unknown option:%s\n", arg);
      printUsage(out);
      return false;
    }
    // A bare source path: at most one further argument may follow it.
    if (argc - 1 - i > 1) {
      printUsage(out);
      return false;
    }
    const std::string value = arg;
    if (value.size() > kMaxPathLength) {
      fprintf(out, "%s : Path name is too long\n", arg);
      return false;
    }
    // A second source keeps the paths that the first one derived.
    setSource(options, value, dayOfYear);
  }
  // These paths are empty only without a source, or when an empty value was given, as in -m "".
  if (options.source.empty() || options.metaFile.empty() || options.renameTo.empty() ||
      options.output.empty()) {
    printUsage(out);
    return false;
  }
  return true;
}

}  // namespace histconv
