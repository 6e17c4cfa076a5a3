// Helpers of the stand-in tests: temporary folders, small files, the
// child program.
#pragma once

#include <string>
#include <vector>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return _path; }
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

void writeFileBytes(const std::string& path, const std::string& bytes, int mode = 0644);
std::string readFileBytes(const std::string& path);
bool exists(const std::string& path);
std::vector<int> readPids(const std::string& path);
// Kills each pid (SIGKILL) and waits until it is gone, at most 5 s.
void killAndForget(const std::vector<int>& pids);
// The child program's path (built beside the tests).
std::string childProgram();
