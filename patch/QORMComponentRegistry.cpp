/*
 * Builds the process-wide list of installed components once. It runs the listing tool, then adds a
 * QORMComponent for each qualifying version file and passes each component the listing so it can
 * find its running instances. An empty listing leaves no list at all, and the lookups then return
 * null. getInstance creates the registry on first use; resetInstance deletes it together with
 * every component it owns.
 */
#include "patch/QORMComponentRegistry.h"

#include "patch/File.h"
#include "patch/IniFile.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/ProcessRunner.h"
#include "patch/Util.h"
#include "win_file.h"

namespace {

const char kInfoTool[] = "InstallQORM/YuzPvlist";
const char kInfoSection[] = "COMPONENT INFO";
const char* const kInfoKeys[] = {"Product Code", "Desc", "VRMF", "ComponentID"};

// Created by getInstance and deleted only by resetInstance.
QORMComponentRegistry* gInstance = nullptr;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Tags are tried in this order, and the first one found anywhere in the id wins; an id with none
// is an agent.
int typeOfComponentId(const std::string& id) {
  struct Tag {
    const char* text;
    int type;
  };
  const Tag tags[] = {{kHubServerTag, kHubServerComponent},
                      {kPortalServerTag, kPortalServerComponent},
                      {kPortalClientTag, kPortalClientComponent},
                      {kCliComponentId, kCliComponent}};
  for (const auto& tag : tags) {
    if (id.find(tag.text) != std::string::npos) return tag.type;
  }
  return kAgentComponent;
}

}  // namespace

QORMComponentRegistry* QORMComponentRegistry::getInstance() {
  if (gInstance == nullptr) gInstance = new QORMComponentRegistry();
  return gInstance;
}

void QORMComponentRegistry::resetInstance() {
  delete gInstance;
  gInstance = nullptr;
}

QORMComponentRegistry::QORMComponentRegistry()
    : _home(Util::getHomeDir()), _components(std::make_unique<ComponentList>()) {
  PATCH_LOG_TRACE("QORMComponentRegistry::QORMComponentRegistry %s", "entry");
  buildComponents();
  PATCH_LOG_TRACE("QORMComponentRegistry::QORMComponentRegistry %s", "exit");
}

QORMComponentRegistry::~QORMComponentRegistry() = default;

QORMComponent* QORMComponentRegistry::getInstalledComponent(const std::string& productCode,
                                                            int type) {
  // _components is null after an empty listing, so every lookup finds nothing.
  if (!_components) return nullptr;
  for (auto& component : *_components) {
    if (component->getProductCode() == productCode && component->getType() == type) {
      return component.get();
    }
  }
  return nullptr;
}

QORMComponent* QORMComponentRegistry::getInstalledComponentByArch(const std::string& productCode,
                                                                  int type,
                                                                  const std::string& arch) {
  if (!_components) return nullptr;
  for (auto& component : *_components) {
    if (component->getProductCode() == productCode && component->getType() == type &&
        component->getArch() == arch) {
      return component.get();
    }
  }
  return nullptr;
}

std::string QORMComponentRegistry::getPvlist_Running(const std::string& home) {
  PATCH_LOG_TRACE("QORMComponentRegistry::getPvlist_Running %s", "entry");
  int exitCode = -1;
  std::string output, error;
  if (runCommand({home + kInfoTool, "-r"}, &exitCode, &output, &error)) {
    PATCH_LOG_TRACE("pvlist -r returned: %d", exitCode);
    PATCH_LOG_TRACE("stdout: %s", output.c_str());
    PATCH_LOG_TRACE("stderr: %s", error.c_str());
    if (exitCode != 0) {
      PATCH_LOG_ERROR("%s", formatMessage("PROC_BAD_RC", "pvlist -r", exitCode).c_str());
    }
  } else {
    PATCH_LOG_ERROR("%s", formatMessage("PROC_CANT_RUN", "pvlist -r").c_str());
    // Guarantees an empty result on this path, which buildComponents treats as nothing installed.
    output.clear();
  }
  PATCH_LOG_TRACE("QORMComponentRegistry::getPvlist %s", "exit");
  return output;
}

void QORMComponentRegistry::buildComponents() {
  PATCH_LOG_TRACE("QORMComponentRegistry::buildComponents %s", "entry");
  std::string output = getPvlist_Running(_home);
  if (output.empty()) {
    // Dropping the list rather than emptying it is what makes getComponents return null.
    _components.reset();
  } else {
    std::string folder = _home + kVersionFileDir;
    if (!Util::pathExists(folder)) {
      // Consulted only when the folder is missing as written; an empty match keeps the original
      // name.
      std::string matched = win::matchIgnoringCase(folder);
      if (!matched.empty()) folder = matched;
    }
    File versionFolder(folder);
    for (const File& file : versionFolder.getFiles()) {
      const std::string name = file.getName();
      if (!endsWith(name, kVersionFileExtension)) continue;
      if (name.find(kNlsTag) != std::string::npos) continue;
      buildComponent(file.getPath(), output);
    }
  }
  PATCH_LOG_TRACE("QORMComponentRegistry::buildComponents %s", "exit");
}

void QORMComponentRegistry::buildComponent(const std::string& versionFile,
                                           const std::string& output) {
  PATCH_LOG_TRACE("QORMComponentRegistry::buildComponent(%s) %s", versionFile.c_str(), "entry");
  StatusRecord status;
  std::unique_ptr<IniFile> ini = IniFile::parse(versionFile, &status);
  const IniSection* section = ini ? ini->getSection(kInfoSection) : nullptr;
  // Filled in kInfoKeys order: product code, description, VRMF, component id.
  std::string values[4];
  bool complete = false;
  if (!ini) {
    PATCH_LOG_ERROR("%s", status.message.c_str());
  } else if (section == nullptr) {
    PATCH_LOG_TRACE("Missing section: %s", kInfoSection);
  } else {
    complete = true;
    // Stops at the first missing key, so only that key is logged.
    for (int i = 0; i < 4 && complete; ++i) {
      if (!section->getProperty(kInfoKeys[i], values[i])) {
        PATCH_LOG_TRACE("Missing property: %s", kInfoKeys[i]);
        complete = false;
      }
    }
  }
  if (complete && _components) {
    // Every component starts with no configured instances and the current platform as its arch.
    _components->push_back(std::make_unique<QORMComponent>(
        _home, values[0], values[1], values[2], kCurrentPlatform, std::vector<std::string>(),
        typeOfComponentId(values[3]), output));
  }
  PATCH_LOG_TRACE("QORMComponentRegistry::buildComponent %s", "exit");
}
