// Installing a patch's files: the work folder's "updated_files" tree mirrors
// the home folder, and every file in it replaces or is added as the file at
// the same relative path. Then the per-instance copies of the product's
// executable are refreshed from the new one.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "patch/File.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchProcessor.h"
#include "patch/Util.h"

namespace {

// Folder under the home folder that holds the product executable and its per-instance copies.
const char kExecutableFolder[] = "agtqorm6";

// Logs the message as an error and records it with `code` in the status.
void fail(StatusRecord* status, int code, const std::string& message) {
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, code, message);
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The part after the first dot; empty when there is none.
std::string afterFirstDot(const std::string& name) {
  // For example, "agent.tar.gz" gives "tar.gz".
  size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

// The tree to install, named "updated_files", inside the descriptor's work folder.
std::string PatchProcessor::sourceTree() const { return descriptorWorkDir() + "/updated_files"; }

// Moves the whole tree into the home folder, and an absent tree counts as success. The current
// folder is switched to the tree, so that File(".") yields relative paths which name the targets
// when appended to _home. It is switched back even when a move fails, and failing to switch either
// way gives status 24.
bool PatchProcessor::moveFiles(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::moveFiles %s", "entry");
  const std::string former = Util::getCwd();
  const std::string source = sourceTree();
  if (!Util::pathExists(source)) {
    PATCH_LOG_INFO("%s", formatMessage("PP_NO_FILES").c_str());
    return true;
  }
  if (!Util::changeDir(source)) {
    fail(status, 24, formatMessage("ERROR_PP_SET_CWD", source.c_str()));
    return false;
  }
  PATCH_LOG_INFO("%s", formatMessage("PP_MOVE_FILES", source.c_str(), _home.c_str()).c_str());
  File top(".");
  bool done = moveFile(top, status);
  if (!Util::changeDir(former)) {
    fail(status, 24, formatMessage("ERROR_PP_SET_CWD", former.c_str()));
    done = false;
  }
  PATCH_LOG_TRACE("PatchProcessor::moveFiles = %d", done ? 1 : 0);
  return done;
}

// Walks the tree depth first, subfolders before files in each folder. It makes missing target
// folders (status 26) and moves each file over its target (status 25). The first failure returns
// false at once and leaves the moves already done in place.
bool PatchProcessor::moveFile(File& file, StatusRecord* status) {
  const std::string target = _home + file.getPath();
  if (file.isDirectory()) {
    // Looked at without the trailing "/", so that a file standing where the
    // folder belongs counts as present and the moves below it fail (25).
    File folder(target.substr(0, target.size() - 1));
    if (!folder.exists()) {
      PATCH_LOG_INFO("%s", formatMessage("PP_MAKE_DIR", target.c_str()).c_str());
      if (!folder.mkdir()) {
        fail(status, 26, formatMessage("ERROR_PP_MAKE_DIR", target.c_str()));
        return false;
      }
    }
    // Copies: moving a file changes the object, not the listing.
    std::vector<File> directories = file.getDirectories();
    std::vector<File> files = file.getFiles();
    for (File& child : directories) {
      if (!moveFile(child, status)) return false;
    }
    for (File& child : files) {
      if (!moveFile(child, status)) return false;
    }
    return true;
  }
  // Taken before the move, since moving changes the object's path.
  const std::string source = file.getAbsolutePath();
  if (!file.moveFile(target, true)) {
    fail(status, 25, formatMessage("ERROR_PP_MOVE_FILE", source.c_str(), target.c_str()));
    return false;
  }
  PATCH_LOG_INFO("%s",
                 formatMessage("PP_MOVE_FILE", source.c_str(), file.getPath().c_str()).c_str());
  return true;
}

// Prints and logs the target of every file moveFiles would move, walking the same tree without
// changing anything. Only a failure to switch folders (status 24) makes it return false, and the
// closing blank line is printed in every case.
bool PatchProcessor::listFiles(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::listFiles %s", "entry");
  const std::string former = Util::getCwd();
  const std::string source = sourceTree();
  bool done = true;
  if (!Util::pathExists(source)) {
    PATCH_LOG_INFO("%s", formatMessage("PP_NO_FILES").c_str());
  } else if (!Util::changeDir(source)) {
    fail(status, 24, formatMessage("ERROR_PP_SET_CWD", source.c_str()));
    done = false;
  } else {
    std::string heading = formatMessage("PP_LIST_FILES");
    PATCH_LOG_INFO("%s", heading.c_str());
    printf("\n%s\n", heading.c_str());
    File top(".");
    listFile(top, status);
    if (!Util::changeDir(former)) {
      fail(status, 24, formatMessage("ERROR_PP_SET_CWD", former.c_str()));
      done = false;
    }
  }
  printf("\n");
  fflush(stdout);
  PATCH_LOG_TRACE("PatchProcessor::listFiles = %d", done ? 1 : 0);
  return done;
}

bool PatchProcessor::listFile(File& file, StatusRecord* status) {
  if (file.isDirectory()) {
    std::vector<File> directories = file.getDirectories();
    std::vector<File> files = file.getFiles();
    // Child results are ignored, since listing a file never fails.
    for (File& child : directories) listFile(child, status);
    for (File& child : files) listFile(child, status);
    return true;
  }
  // removeDotSegment drops the "." segments that the relative walk leaves in both paths.
  const std::string source = Util::removeDotSegment(file.getAbsolutePath());
  const std::string target = Util::removeDotSegment(_home + file.getPath());
  PATCH_LOG_INFO("%s --> %s", source.c_str(), target.c_str());
  printf("    %s\n", target.c_str());
  return true;
}

// Collects files in the executable folder whose lower-cased name starts with the productEXE stem,
// has the same text after its first dot, and is not productEXE itself. For "Agent.exe",
// "agent_01.exe" is found, while "agent.exe", "agent_01.dll" and "agent.cfg.exe" are not. Always
// returns true, including when there is no productEXE or no folder.
bool PatchProcessor::findProductEXEFiles(std::vector<File>& list, StatusRecord*) {
  const std::string exe = _descriptor ? _descriptor->getProductEXE() : std::string();
  if (exe.empty()) return true;
  PATCH_LOG_TRACE("ProductEXE = %s", exe.c_str());
  // Without a dot, the stem is the whole name and the extension is empty, so only dotless names
  // match.
  size_t dot = exe.find('.');
  const std::string stem = lowerCase(exe.substr(0, dot));
  const std::string extension = lowerCase(afterFirstDot(exe));
  const std::string folderPath = _home + kExecutableFolder;
  PATCH_LOG_TRACE("Checking for matching productEXE files in %s, matching %s", folderPath.c_str(),
                  stem.c_str());
  File folder(folderPath);
  if (!folder.isDirectory()) {
    PATCH_LOG_TRACE("Could not locate: %s", folderPath.c_str());
    return true;
  }
  const std::vector<File>& files = folder.getFiles();
  if (files.empty()) {
    PATCH_LOG_TRACE("No files located in: %s", folderPath.c_str());
    return true;
  }
  for (const File& file : files) {
    const std::string name = lowerCase(file.getName());
    if (name.compare(0, stem.size(), stem) != 0) continue;
    if (name == lowerCase(exe)) continue;
    if (lowerCase(afterFirstDot(name)) != extension) continue;
    PATCH_LOG_TRACE("Found pruductEXE file to update: %s", file.getAbsolutePath().c_str());
    list.emplace_back(file.getAbsolutePath());
  }
  return true;
}

// Copies the installed productEXE over each copy found. Run after moveFiles, this makes the copies
// match the newly moved file. The first failed copy sets status 33 and returns false, leaving
// earlier copies updated.
bool PatchProcessor::updateProductEXEFiles(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::updateProductEXEFiles %s", "entry");
  const std::string exe = _descriptor->getProductEXE();
  if (exe.empty()) return true;
  File source(_home + kExecutableFolder + "/" + exe);
  std::vector<File> copies;
  findProductEXEFiles(copies, status);
  for (const File& copy : copies) {
    const std::string from = source.getAbsolutePath();
    const std::string to = copy.getAbsolutePath();
    if (!source.copyFile(to, false)) {
      PATCH_LOG_TRACE("File copy failed from %s to %s", from.c_str(), to.c_str());
      fail(status, 33, formatMessage("ERROR_PP_COPY_PRODEXE", from.c_str(), to.c_str()));
      return false;
    }
  }
  PATCH_LOG_TRACE("PatchProcessor::updateProductEXEFiles = %d", 1);
  return true;
}

// Prints the source executable and every copy updateProductEXEFiles would overwrite, and prints
// nothing when no copy matches.
bool PatchProcessor::listProductEXEFiles(StatusRecord* status) {
  const std::string exe = _descriptor ? _descriptor->getProductEXE() : std::string();
  if (exe.empty()) return true;
  std::vector<File> copies;
  findProductEXEFiles(copies, status);
  if (copies.empty()) {
    PATCH_LOG_TRACE("\nZero files matched productEXE value: %s\n", exe.c_str());
    return true;
  }
  File source(_home + kExecutableFolder + "/" + exe);
  printf("%s\n", formatMessage("PP_LIST_PRODEXES", source.getAbsolutePath().c_str()).c_str());
  for (const File& copy : copies) printf("    %s\n", copy.getAbsolutePath().c_str());
  printf("\n");
  fflush(stdout);
  return true;
}
