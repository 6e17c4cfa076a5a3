/*
 * Builds a throwaway SQLite hub for tests: Write makes a fresh folder under /tmp, saves the JSON
 * description there and runs an external Python writer to turn it into hub.db. Open then attaches
 * to that database as a back end, and WriteAndUse chains the two and installs the result for the
 * process. Open only works after a successful Write, and the folder is deleted on Remove or when
 * the object is destroyed.
 */
#include "FixtureHub.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "yhb.h"

FixtureHub::~FixtureHub() { Remove(); }

bool FixtureHub::Write(const std::string& description, const char* prefix, std::string* error) {
  // mkdtemp replaces the six trailing X's in place, so the buffer of `pattern` becomes the created
  // path.
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    *error = "mkdtemp " + pattern + " failed";
    return false;
  }
  // The folder is kept before the writer runs, so Remove and the destructor clean it up even when
  // the writer then fails.
  _folder = pattern;
  // The temporary stream closes at the end of this statement, so the file is flushed before the
  // writer reads it.
  std::ofstream(_folder + "/hub.json") << description;
  const std::string command = std::string(YHB_PYTHON) + " " + YHB_FIXTURE_WRITER + " " + _folder +
                              "/hub.json " + database();
  // Any non-zero wait status, from the shell or from the writer, is reported as a failure.
  const int status = std::system(command.c_str());
  if (status != 0) {
    *error = command + " ended with " + std::to_string(WEXITSTATUS(status));
    return false;
  }
  return true;
}

std::shared_ptr<YHB_Backend> FixtureHub::Open(std::string* error) const {
  return YHB_OpenSqliteBackend(database(), error);
}

bool FixtureHub::WriteAndUse(const std::string& description, const char* prefix, std::string* error) {
  if (!Write(description, prefix, error)) return false;
  auto backend = Open(error);
  if (!backend) return false;
  YHB_SetBackend(backend);
  return true;
}

bool FixtureHub::Remove() {
  if (_folder.empty()) return true;
  std::error_code ec;
  std::filesystem::remove_all(_folder, ec);
  // Success means the path no longer exists; the folder is forgotten either way, so a second
  // Remove returns true.
  const bool gone = !std::filesystem::exists(_folder, ec);
  _folder.clear();
  return gone;
}
