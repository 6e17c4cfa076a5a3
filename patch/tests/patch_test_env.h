// Shared helpers of the patch installer's unit tests. A global environment
// gives every test a home directory (BRENWICK_HOME) with an open log, so
// that trace lines land in a file and not on the console.
#pragma once

#include <string>

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction. Its path ends without "/".
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qormpatch");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readText(const std::string& path);

// The home of the global environment, ending with "/", and its log file.
const std::string& testHome();
std::string testLogFile();
// Publishes testHome() again and reopens its log (after a test changed them).
void restoreTestLog();
