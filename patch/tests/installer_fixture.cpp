/*
 * Builds a disposable installation for tests. Construction copies the fixture InstallQORM tree
 * into a fresh temporary folder, clears the component registry and the process start flag, points
 * BRENWICK_HOME at the copy and opens the log there; destruction clears the same shared state and
 * restores the test log. The other methods write or read the plain text files the fake tools use
 * (version files, running.txt, fail.txt, calls.log), with one entry per line.
 */
#include "installer_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "patch/Log.h"
#include "patch/ProcessRunner.h"
#include "patch/QORMComponentRegistry.h"

namespace fs = std::filesystem;

// The loop stops once start passes the end, so a final line feed adds no empty piece: "a\nb\n"
// gives {"a","b"}, while "a\n\nb" keeps its empty middle line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

InstallerHome::InstallerHome() : _dir("qormpatch_install"), _home(_dir.path() + "/") {
  fs::copy(PATCH_FIXTURES "/InstallQORM", _home + "InstallQORM", fs::copy_options::recursive);
  fs::create_directories(_home + "InstallQORM/ver");
  // Cleared before BRENWICK_HOME changes, so no registry built for an earlier home is reused here.
  QORMComponentRegistry::resetInstance();
  resetProcessStartFailed();
  setenv("BRENWICK_HOME", _home.c_str(), 1);
  // Called after setenv so that the log opens under this home's patchlogs folder.
  initLog();
}

InstallerHome::~InstallerHome() {
  QORMComponentRegistry::resetInstance();
  resetProcessStartFailed();
  restoreTestLog();
}

std::string InstallerHome::logText() const { return readText(_home + "patchlogs/qormpatch.log"); }

void InstallerHome::addVersionFile(const std::string& fileName, const std::string& productCode,
                                   const std::string& description, const std::string& vrmf,
                                   const std::string& componentId) {
  // Uses CR LF line ends under a "COMPONENT INFO" section, with the four keys in this order.
  writeVersionFile(fileName, "[COMPONENT INFO]\r\nProduct Code=" + productCode +
                                 "\r\nDesc=" + description + "\r\nVRMF=" + vrmf +
                                 "\r\nComponentID=" + componentId + "\r\n");
}

void InstallerHome::writeVersionFile(const std::string& fileName, const std::string& text) {
  writeFile(_home + "InstallQORM/ver/" + fileName, text);
}

void InstallerHome::setRunning(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  writeFile(_home + "InstallQORM/running.txt", text);
}

std::vector<std::string> InstallerHome::running() const {
  return linesOf(readText(_home + "InstallQORM/running.txt"));
}

void InstallerHome::setFailures(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  writeFile(_home + "InstallQORM/fail.txt", text);
}

std::vector<std::string> InstallerHome::calls() const {
  return linesOf(readText(_home + "InstallQORM/calls.log"));
}

void InstallerHome::replaceTool(const std::string& relative, const std::string& body) {
  std::string tool = _home + relative;
  writeFile(tool, "#!/bin/sh\n" + body + "\n");
  // Made executable so that the replaced tool can be started as a program.
  chmod(tool.c_str(), 0755);
}
