// A temporary installation for tests of the installed components and the
// patch processor: the fake installer tools under InstallQORM (copied from
// tests/fixtures), version files, the running list and the failure list
// the tools read. While it lives it is BRENWICK_HOME, with its own log.
#pragma once

#include <string>
#include <vector>

#include "patch_test_env.h"

class InstallerHome {
 public:
  InstallerHome();
  // Publishes the shared test home again and forgets the registry built
  // meanwhile and the "could not start" flag.
  ~InstallerHome();
  InstallerHome(const InstallerHome&) = delete;
  InstallerHome& operator=(const InstallerHome&) = delete;

  // Ends with "/".
  const std::string& home() const { return _home; }
  std::string path(const std::string& relative) const { return _home + relative; }
  std::string logText() const;

  // A version file under InstallQORM/ver/ with the four keys.
  void addVersionFile(const std::string& fileName, const std::string& productCode,
                      const std::string& description, const std::string& vrmf,
                      const std::string& componentId);
  void writeVersionFile(const std::string& fileName, const std::string& text);
  // Lines "<CODE> [instance]" of the running list.
  void setRunning(const std::vector<std::string>& lines);
  std::vector<std::string> running() const;
  // Argument lines on which yuzcli fails.
  void setFailures(const std::vector<std::string>& lines);
  // yuzcli's calls, one argument line each.
  std::vector<std::string> calls() const;
  // Replaces an installer tool by a script with this body after "#!/bin/sh".
  void replaceTool(const std::string& relative, const std::string& body);

 private:
  TempDir _dir;
  std::string _home;
};

// Lines of a text split at line feeds (a last empty piece dropped).
std::vector<std::string> linesOf(const std::string& text);
