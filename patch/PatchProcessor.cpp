/*
 * Unpacks a patch cabinet into a work folder named after the product in the cabinet's file name,
 * parses the unpacked patch.ini into the descriptor, and decides whether the patch may be
 * installed. unpack walks the cabinet twice. The first walk, checkEntry, only checks names and
 * skips every entry. The work folder is then made anew and its device and inode are kept in an
 * UnpackContext. The second walk, unpackEntry, checks each name again, confirms the folder is
 * still the one made, builds parent folders without crossing links, and extracts or skips each
 * entry. initialize must run before checkPrereqs, which reads the descriptor it leaves; the test
 * hook is one static shared by every processor.
 */
#include "patch/PatchProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "patch/File.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/PatchFileName.h"
#include "patch/QORMComponentRegistry.h"
#include "patch/Util.h"
#include "patch/Version.h"
#include "win_cabinet.h"
#include "win_file.h"

namespace {

// The only entry written when descriptorOnly is set, and the file parsePatchDescriptor reads from
// the work folder.
const char kDescriptorName[] = "patch.ini";

// Why a cabinet entry may not be unpacked; null when it may. `context` is
// the work folder ending with "/".
const char* entryProblem(const std::string& context, const std::string& name) {
  // The checks run in this order and the first one that matches names the problem; a name that
  // passes all of them gives null.
  if (name.empty()) return "empty name";
  if (name[0] == '/') return "begins with a separator";
  // "C:x" is refused; "ab:" is not, since only a letter followed by ':' at the very start counts.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return "begins with a drive letter";
  }
  for (unsigned char c : name) {
    // Bytes are compared as unsigned, so bytes of 0x80 and above pass; only 0x00 to 0x1f and 0x7f
    // are refused.
    if (c < 0x20 || c == 0x7f) return "holds a control character";
  }
  // Only whole components are compared: "a/../b" is refused, "a..b/c" passes.
  for (const std::string& part : Util::tokenize(name, "/")) {
    if (part == "..") return "has a \"..\" component";
  }
  // With folder "/h/temp/X/" (10 characters) a name may have up to MAX_PATH - 10 characters;
  // equality still passes.
  if (context.size() + name.size() > MAX_PATH) return "makes a target that is too long";
  return nullptr;
}

// Control characters become '?' in the logged copy only. ERROR_INVALID_DATA is left for unpack,
// whose GetLastError call puts it in the PP_CAB_EXTRACT message, and FILEOP_ABORT stops the walk
// so SetupIterateCabinet returns false.
UINT refuse(const char* problem, const std::string& name) {
  std::string shown;
  for (unsigned char c : name) shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  PATCH_LOG_ERROR("Cabinet entry refused (%s): %s", problem, shown.c_str());
  SetLastError(ERROR_INVALID_DATA);
  return FILEOP_ABORT;
}

// The first walk: every entry is looked at, none is unpacked.
UINT checkEntry(void* context, UINT notification, UINT_PTR param1, UINT_PTR) {
  // Notifications other than a file in the cabinet let the walk go on.
  if (notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
  const auto* info = reinterpret_cast<const FILE_IN_CABINET_INFO_A*>(param1);
  // This walk gets the bare folder string (see unpack), not an UnpackContext as unpackEntry does.
  const std::string& folder = *static_cast<const std::string*>(context);
  std::string name = info->NameInCabinet;
  if (const char* problem = entryProblem(folder, name)) return refuse(problem, name);
  // Skipping means the first walk writes nothing, whatever the names.
  return FILEOP_SKIP;
}

// A function-local static holds one hook for the whole process, made on first use; an empty
// function means no hook.
std::function<void(const std::string&)>& extractedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

struct UnpackContext {
  std::string folder;  // the work folder, ending with "/"
  // Set for extractINI: every entry but the descriptor is skipped once its folders are made.
  bool descriptorOnly;
  // The real folder made for this unpacking: a folder that another process
  // put in its place is not written into.
  dev_t device = 0;
  // Zero until makeFreshWorkDir fills these with the values of the folder it made.
  ino_t inode = 0;
};

// The work folder's path still names the folder made for the unpacking
// (looked at without its trailing "/", so that a link there is not followed).
bool sameFolder(const UnpackContext& unpack) {
  // folder always ends with "/", so dropping one character gives the folder's own path. lstat does
  // not follow a link, so a link put there fails S_ISDIR.
  std::string path = unpack.folder.substr(0, unpack.folder.size() - 1);
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == unpack.device &&
         st.st_ino == unpack.inode;
}

// A path that does not exist is not a link, so a target not yet written passes.
bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

enum class Parents { kMade, kBlocked, kThroughLink };

// Makes the missing folders between the work folder and `name`'s own file,
// none of them through a link. kBlocked: a plain file stands in the way or
// a folder cannot be made; the walker then fails to write below it.
Parents makeParents(const UnpackContext& unpack, const std::string& name) {
  // The last component is the file itself and is dropped: "bin/lib/x.so" gives the folders "bin"
  // and "bin/lib", made in that order.
  std::vector<std::string> parts = Util::tokenize(name, "/");
  if (!parts.empty()) parts.pop_back();
  std::string path = unpack.folder.substr(0, unpack.folder.size() - 1);
  for (const std::string& part : parts) {
    path += "/" + part;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      PATCH_LOG_TRACE("creating dir: %s/", path.c_str());
      // A folder just made needs no type check, so the loop moves to the next one.
      if (CreateDirectoryA(path.c_str(), nullptr)) {
        chmod(path.c_str(), 0755);  // whatever the umask
        continue;
      }
      // Creation failed: if something now stands there, it goes through the link and type checks
      // below; if nothing does, the entry is blocked.
      if (lstat(path.c_str(), &st) != 0) return Parents::kBlocked;
    }
    // A link anywhere on the way refuses the whole entry rather than writing through it.
    if (S_ISLNK(st.st_mode)) return Parents::kThroughLink;
    // A plain file in the way stops the walk here, so no deeper folders are made.
    if (!S_ISDIR(st.st_mode)) return Parents::kBlocked;
  }
  return Parents::kMade;
}

UINT unpackEntry(void* context, UINT notification, UINT_PTR param1, UINT_PTR) {
  const auto* unpack = static_cast<const UnpackContext*>(context);
  if (notification == SPFILENOTIFY_FILEINCABINET) {
    auto* info = reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
    std::string name = info->NameInCabinet;
    // The names are checked again because the cabinet is read a second time.
    if (const char* problem = entryProblem(unpack->folder, name)) return refuse(problem, name);
    std::string target = unpack->folder + name;
    // Second guard after the name checks: the normalized target must begin with the normalized
    // work folder followed by "/".
    std::string below = win::normalizePath(unpack->folder) + "/";
    if (win::normalizePath(target).compare(0, below.size(), below) != 0) {
      return refuse("leaves the work folder", name);
    }
    // Checked for each entry, so a folder replaced partway through the walk refuses every entry
    // after that point.
    if (!sameFolder(*unpack)) return refuse("the work folder was replaced", name);
    // FullTargetName tells the cabinet walker where to write this entry.
    snprintf(info->FullTargetName, sizeof info->FullTargetName, "%s", target.c_str());
    // Folders are made even for entries that descriptor-only mode skips below.
    Parents parents = makeParents(*unpack, name);
    // A link at the target itself is refused too, so the extracted file is never written through
    // it.
    if (parents == Parents::kThroughLink || isLink(target)) {
      return refuse("passes through a link", name);
    }
    // A blocked parent is only logged; the entry is still handed on and the walker's write below
    // it fails.
    if (parents == Parents::kBlocked) {
      std::string parent = File(target).getParent();
      PATCH_LOG_ERROR("%s", formatMessage("ERROR_PP_MAKE_DIR", parent.c_str()).c_str());
    }
    if (unpack->descriptorOnly && name != kDescriptorName) return FILEOP_SKIP;
    return FILEOP_DOIT;
  }
  // Runs once each file has been written.
  if (notification == SPFILENOTIFY_FILEEXTRACTED) {
    const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
    PATCH_LOG_INFO("Extracted %s", paths->Target);
    // A cabinet carries no modes and any Windows file can be started: an
    // unpacked file is 0755 whatever the umask, so the descriptor's commands
    // can start the scripts and programs the patch brings, and what is
    // installed from it is writable by its owner alone.
    int fd = open(paths->Target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // Only a regular file gets 0755, and the mode is set through the open descriptor.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, 0755);
    if (fd >= 0) close(fd);
    // The hook sees the file after its mode has been set.
    if (extractedHook()) extractedHook()(paths->Target);
  }
  return NO_ERROR;
}

// Logs the message and stores it with the code in the status.
void fail(StatusRecord* status, int code, const std::string& message) {
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, code, message);
}

}  // namespace

// The status argument is unused; the processor comes from new, is returned without a descriptor,
// and the caller deletes it.
PatchProcessor* PatchProcessor::createProcessor(const std::string& patchPath,
                                                const std::string& home, StatusRecord*) {
  PATCH_LOG_TRACE("PatchProcessor::createProcessor(%s, %s) %s", patchPath.c_str(), home.c_str(),
                  "entry");
  auto* processor = new PatchProcessor(patchPath, home);
  PATCH_LOG_TRACE("PatchProcessor::createProcessor(%s, %s) %s", patchPath.c_str(), home.c_str(),
                  "exit");
  return processor;
}

PatchProcessor::PatchProcessor(const std::string& patchPath, const std::string& home)
    : _patchPath(patchPath), _home(home) {}

PatchProcessor::~PatchProcessor() {
  PATCH_LOG_TRACE("PatchProcessor::~PatchProcessor() %s", "entry");
  // Done between the trace lines so that destroying the descriptor is logged inside them.
  _descriptor.reset();
  PATCH_LOG_TRACE("PatchProcessor::~PatchProcessor() %s", "exit");
}

std::string PatchProcessor::productCode() const {
  // Taken from the cabinet's file name, not from the descriptor, so it is known before anything is
  // unpacked.
  return PatchFileName(File(_patchPath).getName()).getProduct();
}

void PatchProcessor::setExtractedHookForTest(std::function<void(const std::string&)> hook) {
  extractedHook() = std::move(hook);
}

// Follows the file name's product code, so every patch of one product uses the same folder.
std::string PatchProcessor::getWorkDir() const { return Util::getTempDir(productCode()); }

// Any target other than the four names here counts as an agent.
int PatchProcessor::getComponentType() const {
  const std::string target = PatchFileName(File(_patchPath).getName()).getTarget();
  if (target == "qhub") return kHubServerComponent;
  if (target == "qprts") return kPortalServerComponent;
  if (target == "qprtd") return kPortalClientComponent;
  if (target == "qbnx") return kCliComponent;
  return kAgentComponent;
}

bool PatchProcessor::initialize(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::initialize %s", "entry");
  bool done = false;
  // The descriptor can only be parsed once extractINI has unpacked patch.ini.
  if (!extractINI(status)) {
    PATCH_LOG_TRACE("Unable to extract patch contents for: %s", _patchPath.c_str());
  } else if (!parsePatchDescriptor(status)) {
    PATCH_LOG_TRACE("Unable to load patch.ini contents for: %s", _patchPath.c_str());
  } else {
    done = true;
  }
  PATCH_LOG_TRACE("PatchProcessor::initialize() retval [%d]", done ? 1 : 0);
  return done;
}

bool PatchProcessor::extractINI(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::extractINI %s", "entry");
  // Descriptor-only unpacking still remakes the whole work folder.
  bool done = unpack(true, status);
  PATCH_LOG_TRACE("PatchProcessor::extractINI = %d", done ? 1 : 0);
  return done;
}

bool PatchProcessor::extract(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::extract %s", "entry");
  // A fresh work folder again: the patch.ini left by extractINI is removed and unpacked anew with
  // everything else.
  bool done = unpack(false, status);
  PATCH_LOG_TRACE("PatchProcessor::extract = %d", done ? 1 : 0);
  return done;
}

bool PatchProcessor::unpack(bool descriptorOnly, StatusRecord* status) {
  // The trailing "/" is required by entryProblem's length check and by the helpers that strip it
  // again.
  UnpackContext context{getWorkDir() + "/", descriptorOnly};
  // Every entry is checked before anything, the work folder included, is
  // written.
  SetLastError(ERROR_SUCCESS);
  // The first walk takes only the folder string. The work folder is touched only after every entry
  // has passed, so a refused cabinet leaves the previous folder as it was.
  if (!SetupIterateCabinet(_patchPath.c_str(), 0, checkEntry, &context.folder)) {
    fail(status, 3,
         formatMessage("PP_CAB_EXTRACT", _patchPath.c_str(), static_cast<int>(GetLastError())));
    return false;
  }
  // A failure to remove or make the folder gets code 3, the same as a refused cabinet.
  if (!makeFreshWorkDir(&context.device, &context.inode)) {
    fail(status, 3, formatMessage("ERROR_PP_MAKE_DIR", getWorkDir().c_str()));
    return false;
  }
  // Cleared again so that GetLastError reports only what this walk sets.
  SetLastError(ERROR_SUCCESS);
  if (!SetupIterateCabinet(_patchPath.c_str(), 0, unpackEntry, &context)) {
    fail(status, 3,
         formatMessage("PP_CAB_EXTRACT", _patchPath.c_str(), static_cast<int>(GetLastError())));
    return false;
  }
  return true;
}

bool PatchProcessor::makeFreshWorkDir(dev_t* device, ino_t* inode) const {
  const std::string work = getWorkDir();
  struct stat st;
  // lstat sees a link as itself, so a link is deleted with DeleteFileA and never followed into a
  // directory.
  if (lstat(work.c_str(), &st) == 0) {
    PATCH_LOG_TRACE("Removing what stands at the work folder: %s", work.c_str());
    bool removed = S_ISDIR(st.st_mode) ? File(work).rmdir() : DeleteFileA(work.c_str()) != FALSE;
    if (!removed) return false;
  }
  File parent(File(work).getParent());
  // The parent is made only when it is missing; a parent that exists is kept.
  if (!parent.exists() && !parent.mkdir()) return false;
  // Made here and now, so that no one else has put an entry in it; a name
  // taken again meanwhile fails.
  PATCH_LOG_TRACE("creating dir: %s/", work.c_str());
  // mkdir fails when the name already exists, so a name taken again since the removal fails here.
  if (::mkdir(work.c_str(), 0755) != 0 || lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  // Sets 0755 again because mkdir's mode was reduced by the umask.
  chmod(work.c_str(), 0755);  // whatever the umask
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

bool PatchProcessor::parsePatchDescriptor(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::parsePatchDescriptor %s", "entry");
  std::string path = getWorkDir();
  // getWorkDir gives no trailing "/"; the check keeps one from being doubled.
  if (path.empty() || path.back() != '/') path += '/';
  path += kDescriptorName;
  // On failure the parser returns null and leaves its code and text in status.
  _descriptor = PatchDescriptor::parseFile(path, status);
  // status may be null, and then there is no text to log.
  if (!_descriptor && status != nullptr) PATCH_LOG_ERROR("%s", status->message.c_str());
  PATCH_LOG_TRACE("PatchProcessor::parsePatchDescriptor = %d", _descriptor ? 1 : 0);
  return _descriptor != nullptr;
}

bool PatchProcessor::cleanUp(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::cleanUp %s", "entry");
  File workDir(getWorkDir());
  bool removed = workDir.rmdir();
  // Code 27 also comes back when the folder was already missing.
  if (!removed) fail(status, 27, formatMessage("ERROR_PP_RM_DIR", getWorkDir().c_str()));
  PATCH_LOG_TRACE("PatchProcessor::cleanUp = %d", removed ? 1 : 0);
  return removed;
}

QORMComponent* PatchProcessor::findInstalledProduct(const std::string& code) const {
  // Only hub and portal server codes are passed in; any other code falls back to an agent.
  int type = code == kHubServerProduct      ? kHubServerComponent
             : code == kPortalServerProduct ? kPortalServerComponent
                                            : kAgentComponent;
  return QORMComponentRegistry::getInstance()->getInstalledComponent(code, type);
}

bool PatchProcessor::checkForActivePrograms(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::checkForActivePrograms %s", "entry");
  const std::string code = productCode();
  const char* messageId = nullptr;
  int failure = 0;
  if (code == kHubServerProduct || code == kPortalServerProduct) {
    QORMComponent* server = findInstalledProduct(code);
    // A server that is not installed, or has no running instances, does not block the patch.
    if (server != nullptr && !server->getRunningInstances().empty()) {
      bool hub = code == kHubServerProduct;
      messageId = hub ? "ERROR_QHUB_RUNNING" : "ERROR_QPRTS_RUNNING";
      failure = hub ? 35 : 36;
    }
  } else if (code == kCliProduct && Util::isConfigConsoleRunning()) {
    messageId = "ERROR_MQHUB_RUNNING";
    failure = 37;
  }
  if (messageId != nullptr) {
    std::string text = formatMessage(messageId, _patchPath.c_str());
    // The text goes to standard error between blank lines and is flushed at once, so it appears
    // before later output.
    fprintf(stderr, "\n\n%s\n", text.c_str());
    fflush(stderr);
    PATCH_LOG_ERROR("%s", text.c_str());
    // Only the code is stored; the status text is left empty.
    setStatus(status, failure, "");
  }
  PATCH_LOG_TRACE("PatchProcessor::checkForActivePrograms = %d", failure == 0 ? 1 : 0);
  return failure == 0;
}

bool PatchProcessor::checkPrereqs(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::checkPrereqs %s", "entry");
  bool passed = false;
  QORMComponentRegistry* registry = QORMComponentRegistry::getInstance();
  const int type = getComponentType();
  // Without a descriptor the code is empty, and the registry is still asked for it before the
  // branch below.
  const std::string code = _descriptor ? _descriptor->getProductCode() : std::string();
  QORMComponent* product = registry->getInstalledComponent(code, type);
  if (!_descriptor) {
    PATCH_LOG_ERROR("No patch descriptor for: %s", _patchPath.c_str());
  } else if (product == nullptr) {
    fail(status, 9, formatMessage("ERROR_PP_MISSING_PROD", code.c_str()));
  } else {
    const Version& patch = *_descriptor->getVersion();
    const Version& installed = product->getVersion();
    Version installedRelease(installed.getVV(), installed.getRR(), "00", "00");
    Version patchRelease(patch.getVV(), patch.getRR(), "00", "00");
    if (patch < installed) {
      fail(status, 11,
           formatMessage("ERROR_PP_OLD_PATCH", patch.getDottedVersionString().c_str(),
                         installed.getDottedVersionString().c_str()));
    } else if (installedRelease < patchRelease) {
      fail(status, 10,
           formatMessage("ERROR_PP_PREREQ_VER", code.c_str(),
                         installed.getDottedVersionString().c_str(),
                         patchRelease.getDottedVersionString().c_str()));
    } else {
      // Starts true so a descriptor with no prerequisites passes; the first prerequisite that
      // fails clears it and ends the loop.
      passed = true;
      for (const std::string& prereq : _descriptor->getPrereqs()) {
        PATCH_LOG_TRACE("Check for prereq for %s", prereq.c_str());
        Version required;
        _descriptor->getPrereqVersion(prereq, required);
        // The lookup type defaults to the patch's own component type; the command-line code and
        // the listed agent codes override it.
        int prereqType = type;
        if (prereq == kCliProduct) prereqType = kCliComponent;
        for (const char* agent : kAgentPrereqProducts) {
          if (prereq == agent) prereqType = kAgentComponent;
        }
        QORMComponent* found = registry->getInstalledComponent(prereq, prereqType);
        if (found == nullptr) {
          std::string wanted = prereq + " " + required.getDottedVersionString();
          fail(status, 9, formatMessage("ERROR_PP_MISSING_PREREQ", wanted.c_str()));
          passed = false;
          break;
        }
        PATCH_LOG_TRACE("Comparing installed version %s to required version %s.",
                        found->getVersion().getVersionString().c_str(),
                        required.getVersionString().c_str());
        // Only an installed version below the required one fails; equal or higher passes.
        if (found->getVersion() < required) {
          fail(status, 10,
               formatMessage("ERROR_PP_PREREQ_VER", prereq.c_str(),
                             found->getVersion().getDottedVersionString().c_str(),
                             required.getDottedVersionString().c_str()));
          passed = false;
          break;
        }
        PATCH_LOG_TRACE("Prereq verified.");
      }
    }
  }
  PATCH_LOG_TRACE("PatchProcessor::checkPrereqs = %d", passed ? 1 : 0);
  return passed;
}
