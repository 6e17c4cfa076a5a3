/*
 * Builds and alters cabinet files for tests. makeCabinet runs gcab in a child process from the
 * staging folder. The two other helpers patch bytes in place or shorten a file, so tests can make
 * malformed cabinets from a good one.
 */
#include "cab_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

bool makeCabinet(const std::string& cabinet, const std::string& stagingDir,
                 const std::vector<std::string>& names, bool compress) {
  // execv does no PATH search, so GCAB_PROGRAM must be a path to the program.
  std::vector<std::string> words = {GCAB_PROGRAM, "-c"};
  if (compress) words.push_back("-z");
  words.push_back(cabinet);
  words.insert(words.end(), names.begin(), names.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Exit codes 126 (chdir failed) and 127 (exec failed) both make the result false through the
    // status check below.
    if (chdir(stagingDir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  // Equal lengths keep every offset in the file where it was; only the first match is replaced.
  if (from.size() != to.size()) return false;
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t at = bytes.find(from);
  if (at == std::string::npos) return false;
  bytes.replace(at, from.size(), to);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool truncateTo(const std::string& path, long size) { return truncate(path.c_str(), size) == 0; }
