// Where the configuration library keeps its files.
#pragma once

#include <sys/types.h>

#include <string>

#include "ycq_string.h"

namespace YCQ {

class Util {
 public:
  // The home folder from the setting BRENWICK_HOME (one pair of surrounding
  // double quotes removed), ending in "/". False, and dir emptied, when the
  // setting is unset or empty. The setting is read at every call.
  static bool getBrenwickHomeDir(String& dir);
  // The folder of the instance configuration files: the home folder
  // followed by "agtqorm6/". False, and dir emptied, without a home folder.
  static bool getBrenwickConfigDir(String& dir);
  // The host name up to its first ".".
  static String getHostName();
  // True when the path exists, as written or by a name that differs only in
  // the case of its letters.
  static bool pathExists(const String& path);
  // True and the existing path as pathExists finds it (the folder entries'
  // own spelling where the case differs).
  static bool findPath(const String& path, String& found);
  // Deletes a file, found as pathExists finds it. True when it was deleted.
  static bool deleteFile(const String& path);
  // Copies source to dir + name (dir ends in "/"), replacing the target.
  // 0 on success, otherwise an errno value.
  static int copyFile(const String& source, const String& dir, const String& name);
  // A file of the running user's own at `path` that group or others may
  // write (left by an earlier version or a loose umask) is taken over: a
  // fresh file with its content and `mode` replaces it, and the safe-file
  // routine says so once. Another user's file, a link or a missing file is
  // left alone (true); false with errno when the take-over failed.
  static bool takeOverOwnFile(const std::string& path, mode_t mode);
  // Reads a whole file into a new zero-terminated buffer released with
  // free. 0 on success, otherwise an errno value (buffer then null).
  static int readFile(const String& path, char** buffer);
  // Runs a command line (Windows word splitting, no shell) with `input` on
  // its standard input, capturing standard output and error. `environment`
  // is ignored when null: the child inherits this process's environment.
  // True when the command ran to its end; exitCode is then its status.
  static bool runCommandEnv(const String& command, const char* const* environment, int& exitCode,
                            String& output, String& error, const String& input, bool flag);
};

}  // namespace YCQ
