/*
 * Holds one installed component and its list of running agent instances. initialize fills the list
 * once from a saved "YuzPvlist -r" listing, and startInstance and stopInstance keep it current
 * afterwards. Both build their command through batchCommand and toolProductCode and run it with
 * runCommand. On exit code 0 they add or remove the instance; on failure they fill the caller's
 * status record.
 */
#include "patch/QORMComponent.h"

#include <algorithm>
#include <cctype>

#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/ProcessRunner.h"
#include "patch/Util.h"

namespace {

constexpr size_t kHeadingLines = 6;
const char kRunningMark[] = "..Running";
const char kPrimaryInstance[] = "Primary";
const char kBatchTool[] = "InstallQORM/Batch/yuzcli";

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Empty and "Primary" both mean the default instance, which selects the agent-wide messages.
bool isNamedInstance(const std::string& instance) {
  return !instance.empty() && instance != kPrimaryInstance;
}

}  // namespace

QORMComponent::QORMComponent(const std::string& home, const std::string& productCode,
                             const std::string& description, const std::string& vrmf,
                             const std::string& arch, const std::vector<std::string>& instances,
                             int type, const std::string& pvlistOutput)
    : _home(home),
      _description(description),
      _arch(arch),
      _type(type),
      _instances(instances),
      _pvlistOutput(pvlistOutput) {
  PATCH_LOG_TRACE("QORMComponent::QORMComponent(%s) %s", productCode.c_str(), "entry");
  std::string code = productCode;
  // Only an exactly two-letter code gets the prefix; any code is then lower-cased.
  if (code.size() == 2) code.insert(code.begin(), kProductCodePrefix);
  _productCode = lowerCase(code);
  _version = std::make_unique<Version>(vrmf);
  // Other types keep an empty running list, since initialize is not called for them.
  if (_type == kAgentComponent || _productCode == kHubServerProduct ||
      _productCode == kPortalServerProduct) {
    initialize();
  }
  PATCH_LOG_TRACE("QORMComponent::QORMComponent() %s", "exit");
}

// The Version is copied into a new object, so copy and original never share it.
QORMComponent::QORMComponent(const QORMComponent& other)
    : _home(other._home),
      _productCode(other._productCode),
      _description(other._description),
      _arch(other._arch),
      _type(other._type),
      _version(std::make_unique<Version>(*other._version)),
      _instances(other._instances) {}

QORMComponent::~QORMComponent() = default;

std::string QORMComponent::toolProductCode() const {
  return _productCode == kPortalServerProduct ? kPortalServerInstanceProduct : _productCode;
}

void QORMComponent::initialize() {
  PATCH_LOG_TRACE("QORMComponent::intialize %s", "entry");
  if (!_pvlistOutput.empty()) {
    std::vector<std::string> lines = Util::tokenize(_pvlistOutput, "\n");
    // Drops the first letter and upper-cases the rest: a tool code "xab" is matched as "AB".
    std::string matchCode = upperCase(toolProductCode().substr(1));
    bool unnamed = _productCode == kHubServerProduct || _productCode == kPortalServerProduct;
    // Indexes 0 to 5 are heading lines, so a listing of six or fewer lines yields no instances.
    for (size_t i = kHeadingLines; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      size_t mark = line.find(kRunningMark);
      if (mark == std::string::npos) continue;
      std::vector<std::string> words = Util::tokenize(line, " ");
      if (words.size() < 2 || words[1] != matchCode) continue;
      std::string name;
      if (!unnamed) {
        // sizeof kRunningMark - 1 is the mark's 9 characters, so "x AB ..Running  inst1 " gives
        // "inst1" after trimming.
        name = line.substr(mark + sizeof kRunningMark - 1);
        Util::trim(name);
      }
      // The hub and portal server push an empty name, so each matching line still counts as one
      // running instance.
      _runningInstances.push_back(name);
    }
  }
  PATCH_LOG_TRACE("QORMComponent::initialize %s", "exit");
}

std::vector<std::string> QORMComponent::batchCommand(const char* action,
                                                     const std::string& instance) const {
  // _home is joined with no separator added. Home "/q/", code "xab" and instance "i1" give
  // {"/q/InstallQORM/Batch/yuzcli", "-startagent", "-axab", "-ii1"}.
  std::vector<std::string> command = {_home + kBatchTool, action, "-a" + toolProductCode()};
  // An empty instance leaves out -i, addressing the component as a whole.
  if (!instance.empty()) command.push_back("-i" + instance);
  return command;
}

bool QORMComponent::startInstance(const std::string& instance, StatusRecord* status) {
  PATCH_LOG_TRACE("startInstance(%s) %s", instance.c_str(), "entry");
  int exitCode = -1;
  std::string output, error;
  if (runCommand(batchCommand("-startagent", instance), &exitCode, &output, &error)) {
    PATCH_LOG_TRACE("start agent returned: %d", exitCode);
    PATCH_LOG_TRACE("stdout: %s", output.c_str());
    PATCH_LOG_TRACE("stderr: %s", error.c_str());
    // exitCode stays -1 when the wait for the child failed, so that also counts as failure.
    if (exitCode == 0) {
      // Added only when absent, so repeated starts leave one entry.
      if (std::find(_runningInstances.begin(), _runningInstances.end(), instance) ==
          _runningInstances.end()) {
        _runningInstances.push_back(instance);
      }
      return true;
    }
  }
  // Reached for a failed run and a non-zero exit alike; without a record, only the return value
  // reports it.
  if (status != nullptr) {
    const char* desc = _description.c_str();
    if (isNamedInstance(instance)) {
      status->set(13, formatMessage("ERROR_START_INST", instance.c_str(), desc, desc));
    } else {
      status->set(12, formatMessage("ERROR_START_AGENT", desc, desc));
    }
    PATCH_LOG_ERROR("%s", status->message.c_str());
  }
  return false;
}

bool QORMComponent::stopInstance(const std::string& instance, StatusRecord* status) {
  PATCH_LOG_TRACE("stopInstance(%s) %s", instance.c_str(), "entry");
  bool stopped = false;
  int exitCode = -1;
  std::string output, error;
  if (runCommand(batchCommand("-stopagent", instance), &exitCode, &output, &error)) {
    PATCH_LOG_TRACE("stop agent returned: %d", exitCode);
    PATCH_LOG_TRACE("stdout: %s", output.c_str());
    PATCH_LOG_TRACE("stderr: %s", error.c_str());
    if (exitCode == 0) {
      auto at = std::find(_runningInstances.begin(), _runningInstances.end(), instance);
      // Only the first match is erased; a name initialize listed twice stays once.
      if (at != _runningInstances.end()) _runningInstances.erase(at);
      stopped = true;
    }
  }
  if (!stopped && status != nullptr) {
    const char* desc = _description.c_str();
    if (isNamedInstance(instance)) {
      status->set(15, formatMessage("ERROR_STOP_INST", instance.c_str(), desc, desc));
    } else {
      status->set(14, formatMessage("ERROR_STOP_AGENT", desc, desc));
    }
    PATCH_LOG_ERROR("%s", status->message.c_str());
  }
  PATCH_LOG_TRACE("stopInstance(%s) %s", instance.c_str(), "exit");
  return stopped;
}
