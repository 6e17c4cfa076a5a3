#include "stand_in_test_util.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "winstandin.XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  // If mkdtemp fails, _path stays empty and the destructor then removes nothing.
  _path = made ? made : "";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing inside a destructor; any failure is
  // ignored.
  if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
}

void writeFileBytes(const std::string& path, const std::string& bytes, int mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // The mode is set after writing, so it also replaces the mode of a file that already existed.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow symbolic links, so a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<int> readPids(const std::string& path) {
  std::vector<int> pids;
  std::ifstream in(path);
  int pid;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

void killAndForget(const std::vector<int>& pids) {
  for (int pid : pids) {
    // Pids of 1 or less are skipped: kill with 0 or -1 would reach a whole process group or every
    // process, and pid 1 is init.
    if (pid > 1) kill(pid, SIGKILL);
  }
  for (int pid : pids) {
    // Each pid is polled up to 3000 times, 10 ms apart, while kill(pid, 0) still finds it.
    for (int i = 0; i < 3000 && pid > 1 && kill(pid, 0) == 0; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The state letter sits two characters after the last ')', because the command name in
      // parentheses may hold ')' or spaces. 'Z' is a zombie: it is already dead but not reaped, so
      // waiting longer would not help.
      size_t close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') break;
      usleep(10 * 1000);
    }
  }
}

std::string childProgram() { return WIN_TEST_CHILD; }
