// Small helpers every class of the patch installer uses. Paths use "/"; the
// home directory ends with "/". The process runner is ProcessRunner.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class Util {
 public:
  // True when a process whose image name is "yuzconfg.exe" (letter case
  // ignored) runs. When the process list cannot be read, a line saying so
  // goes to standard output and the answer is false.
  static bool isConfigConsoleRunning();
  // Removes carriage returns, line feeds, tabs and blanks at both ends.
  static void trim(std::string& text);
  // The pieces between characters of `delimiters`; runs of delimiters count
  // as one, and there are no empty pieces.
  static std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters);
  // True when the path names a file or a folder.
  static bool pathExists(const std::string& path);
  // 0 with `buffer` holding the whole file and a zero byte after it (and
  // `length`, when given, the file's size), or an error number with `buffer`
  // empty: 22 for no path, a folder, a file that cannot be opened or read
  // into memory; the system's number when the path cannot be examined.
  static int readFile(const std::string& path, std::unique_ptr<char[]>& buffer,
                      size_t* length = nullptr);
  // The result of readFile; on 0 `lines` holds the file's lines up to its
  // first zero byte. Breaks are CR LF or LF (a lone CR is text); empty lines
  // are dropped except the last, which is always kept.
  static int readFileByLines(const std::string& path, std::vector<std::string>& lines);
  // Empty when the system cannot give it.
  static std::string getComputerName();
  // The effective user's name (up to 256 characters); empty when unknown.
  static std::string getUserName();
  // BRENWICK_HOME without one pair of surrounding double quotes; empty when
  // unset.
  static std::string getHomeDir();
  // Home + "temp/" + name.
  static std::string getTempDir(const std::string& name);
  // The working folder (up to 1023 characters); empty when longer.
  static std::string getCwd();
  static bool changeDir(const std::string& path);
  // Presence of the installer's version files of the hub server, the portal
  // server and the portal client.
  static bool hubServerVerFileExists();
  static bool portalServerVerFileExists();
  static bool portalClientVerFileExists();
  // The path with its first "/./" reduced to "/".
  static std::string removeDotSegment(const std::string& path);
};
