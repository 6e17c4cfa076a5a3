// The agents a patch affects: stopped before its files are put in place,
// started again afterwards, and the operating-system agent restarted after
// every attempt.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "patch/File.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/PatchFileName.h"
#include "patch/PatchProcessor.h"
#include "qsf1.h"
#include "patch/QORMComponent.h"
#include "patch/QORMComponentRegistry.h"
#include "patch/RunRecord.h"

namespace {

// Product code that startDependents passes over. Its instance is started by startOSAgentIfNeeded,
// after the run's code is written to a file, and only when osAgentToStart finds it was stopped.
const char kOSAgentProduct[] = "yoz";
// When the first entry of dependentsList equals this, every agent component in the registry is
// handled instead of the listed codes. An equal entry elsewhere in the list is looked up as an
// ordinary product code.
const char kAllDependents[] = "all";
// Default and upper bound, in milliseconds, of the pause after agents are stopped.
constexpr int kStopWaitMs = 10000;

// QORMPATCH_TEST_STOP_WAIT_MS shortens the wait in tests.
int stopWaitMs() {
  // The value is used only when strtol consumes all of it and it lies in 0..10000; anything else
  // gives 10000. For example, "250" gives 250, while "250ms" (strtol stops at "m") and "20000"
  // (out of range) both give 10000.
  const char* value = getenv("QORMPATCH_TEST_STOP_WAIT_MS");
  if (value == nullptr || *value == '\0') return kStopWaitMs;
  char* end = nullptr;
  long ms = strtol(value, &end, 10);
  return (*end == '\0' && ms >= 0 && ms <= kStopWaitMs) ? static_cast<int>(ms) : kStopWaitMs;
}

}  // namespace

// True when the patch file name's target field is "qvma" or "qbnx", or the descriptor's product
// code is kHubServerProduct or kPortalServerProduct. A missing descriptor counts as an empty code,
// and a file name that fails to parse has an empty target.
bool PatchProcessor::dependentsInScope() const {
  const std::string target = PatchFileName(File(_patchPath).getName()).getTarget();
  const std::string code = _descriptor ? _descriptor->getProductCode() : std::string();
  return target == "qvma" || target == "qbnx" || code == kHubServerProduct ||
         code == kPortalServerProduct;
}

// Returns the descriptor's dependents with the patch's own product code appended unless it is
// already listed. The list is therefore never empty, and the callers' list.front() always has an
// element. For product "xcd", dependents ["xab"] give ["xab","xcd"] and ["all"] gives
// ["all","xcd"].
std::vector<std::string> PatchProcessor::dependentsList() const {
  std::vector<std::string> list = _descriptor->getDependents();
  const std::string& own = _descriptor->getProductCode();
  bool present = false;
  for (const std::string& code : list) present = present || code == own;
  if (!present) list.push_back(own);
  return list;
}

// Stops the running instances of the dependents and keeps them per product code in
// _stoppedInstances for startDependents. Each instance is written to the run record before its
// stop is tried. The first failure to record or stop returns false at once, leaving later
// instances running.
bool PatchProcessor::stopDependents(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::stopDependents %s", "entry");
  if (!dependentsInScope()) {
    PATCH_LOG_TRACE("This patch is not target for a qvma or qbnx, no dependents will be stopped");
    return true;
  }
  std::vector<std::string> list = dependentsList();
  if (list.front() == kAllDependents) {
    PATCH_LOG_TRACE("Stopping ALL active instances");
    QORMComponentRegistry::ComponentList* components =
        QORMComponentRegistry::getInstance()->getComponents();
    if (components == nullptr) {
      PATCH_LOG_TRACE("Could not get a list of installled components.");
    } else {
      for (const auto& component : *components) {
        const std::string& code = component->getProductCode();
        PATCH_LOG_TRACE("Processing instances for product: %s: %s", code.c_str(),
                        component->getDescription().c_str());
        // Only agent components have instances to stop, so other registry entries are skipped in
        // "all" mode.
        if (component->getType() != kAgentComponent) {
          PATCH_LOG_TRACE(
              "Non-stoppable component, will not be added to the list of stopped agents: %s",
              component->getDescription().c_str());
          continue;
        }
        // Filled as stops succeed and stored only after the product's last instance. On an early
        // return, this product's stopped instances are missing from _stoppedInstances, but
        // recordStop has put them in the run record, where instancesToStart finds them.
        std::vector<std::string> stopped;
        for (const std::string& instance : component->getRunningInstances()) {
          if (!recordStop(code, instance, status)) return false;
          if (!component->stopInstance(instance, status)) {
            PATCH_LOG_TRACE("stop failed, exiting method prematurely");
            return false;
          }
          PATCH_LOG_TRACE("Stopped active instance %s for product: %s, ", instance.c_str(),
                          code.c_str());
          stopped.push_back(instance);
        }
        if (stopped.empty()) {
          PATCH_LOG_TRACE("No running instances for: %s", code.c_str());
        } else {
          // Only non-empty lists are stored, so a product with nothing stopped adds no entry.
          _stoppedInstances[code] = stopped;
        }
      }
    }
  } else {
    for (const std::string& code : list) {
      // A code that is not installed, or has no running instance, is skipped without failing.
      QORMComponent* product = findInstalledProduct(code);
      if (product == nullptr) {
        PATCH_LOG_TRACE("Dependent product not found: %s", code.c_str());
        continue;
      }
      std::vector<std::string> running = product->getRunningInstances();
      if (running.empty()) {
        PATCH_LOG_TRACE("No running instances of %s found", code.c_str());
        continue;
      }
      std::vector<std::string> stopped;
      for (const std::string& instance : running) {
        PATCH_LOG_TRACE("Attempting to stop instance [%s]", instance.c_str());
        if (!recordStop(code, instance, status)) return false;
        if (!product->stopInstance(instance, status)) {
          PATCH_LOG_TRACE("stop failed, exiting method prematurely");
          return false;
        }
        PATCH_LOG_TRACE("Adding instance [%s] to the list of stopped agents", instance.c_str());
        stopped.push_back(instance);
      }
      PATCH_LOG_TRACE("Stopped %d instance(s) of %s", static_cast<int>(stopped.size()),
                      code.c_str());
      _stoppedInstances[code] = stopped;
    }
  }
  // The pause happens only when _stoppedInstances holds some product, and its length comes from
  // stopWaitMs.
  if (!_stoppedInstances.empty()) {
    PATCH_LOG_TRACE("Sleeping for 10 seconds to wait for agents to stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(stopWaitMs()));
  }
  PATCH_LOG_TRACE("PatchProcessor::stopDependents = %d", 1);
  return true;
}

// Returns everything to start: the instances this run stopped, plus those the run record lists as
// stopped by an earlier run that ended. Duplicates and instances running again are left out. For
// example, stopped {"xab":["a"]} and record {"xab":["a","b"],"xcd":["c"]}, with "b" running, give
// {"xab":["a"],"xcd":["c"]}.
std::map<std::string, std::vector<std::string>> PatchProcessor::instancesToStart() const {
  std::map<std::string, std::vector<std::string>> all = _stoppedInstances;
  if (_runRecord == nullptr) return all;
  for (const auto& [code, instances] : _runRecord->stopped()) {
    QORMComponent* product = findInstalledProduct(code);
    for (const std::string& instance : instances) {
      // Indexing creates the product's entry even when nothing is added, so a product may map to
      // an empty list; the callers allow for that.
      std::vector<std::string>& list = all[code];
      if (std::find(list.begin(), list.end(), instance) != list.end()) continue;
      // A product missing from the registry cannot be checked, so its instances are kept, and
      // startDependents then skips the product as not found.
      if (product != nullptr) {
        std::vector<std::string> running = product->getRunningInstances();
        if (std::find(running.begin(), running.end(), instance) != running.end()) {
          PATCH_LOG_TRACE("Instance [%s] of %s, stopped by an ended installation, runs again",
                          instance.c_str(), code.c_str());
          continue;
        }
      }
      PATCH_LOG_TRACE("Instance [%s] of %s was stopped by an ended installation", instance.c_str(),
                      code.c_str());
      list.push_back(instance);
    }
  }
  return all;
}

// True when the OS agent product has instances to start. The run's own stops are checked first,
// and the merged list from instancesToStart is built only when the run record mentions the
// product.
bool PatchProcessor::osAgentToStart() const {
  auto osAgent = _stoppedInstances.find(kOSAgentProduct);
  if (osAgent != _stoppedInstances.end() && !osAgent->second.empty()) return true;
  if (_runRecord == nullptr || _runRecord->stopped().count(kOSAgentProduct) == 0) return false;
  auto all = instancesToStart();
  auto inherited = all.find(kOSAgentProduct);
  return inherited != all.end() && !inherited->second.empty();
}

// With no run record there is nothing to record, and that counts as success. When addStopped
// fails, the caller returns false before trying the stop.
bool PatchProcessor::recordStop(const std::string& code, const std::string& instance,
                                StatusRecord* status) {
  // Recorded before the stop, so that a run ended during it still has the
  // instance started again by the next one.
  if (_runRecord == nullptr || _runRecord->addStopped(code, instance, status)) return true;
  PATCH_LOG_TRACE("stop not recorded, exiting method prematurely");
  return false;
}

// Starts every instance that instancesToStart returns, product by product in the map's sorted
// order. Products missing from the registry are passed over, and the OS agent product is left to
// startOSAgentIfNeeded. The first failed start returns false, and products after it are not
// started.
bool PatchProcessor::startDependents(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::startDependents %s", "entry");
  for (const auto& [code, instances] : instancesToStart()) {
    QORMComponent* product = findInstalledProduct(code);
    if (product == nullptr) {
      PATCH_LOG_TRACE("Could not find product in registry: %s", code.c_str());
      continue;
    }
    if (code == kOSAgentProduct) continue;
    if (instances.empty()) {
      PATCH_LOG_TRACE("There are no instances of agent type: %s, that need to be started.",
                      code.c_str());
    }
    for (const std::string& instance : instances) {
      PATCH_LOG_TRACE("Attempting to start instance [%s]", instance.c_str());
      if (!product->startInstance(instance, status)) {
        PATCH_LOG_TRACE("start failed, exiting method prematurely");
        return false;
      }
    }
  }
  PATCH_LOG_TRACE("PatchProcessor::startDependents = %d", 1);
  return true;
}

// When osAgentToStart says so, writes `code` as decimal text to rc.txt in the agent depot, then
// starts the OS agent's instance with an empty name. A failed write is only logged. Returns true
// when there is nothing to start or the agent is not in the registry, and otherwise the result of
// the start.
bool PatchProcessor::startOSAgentIfNeeded(int code, StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::startOSAgentIfNeeded(%d) %s", code, "entry");
  if (!osAgentToStart()) return true;
  const std::string path = _home + "agtqorm6/agentdepot/rc.txt";
  // Replaced through a temporary: a link planted at the name is replaced,
  // never written through.
  if (!QSF1_ReplaceFile(path, std::to_string(code), 0644)) {
    PATCH_LOG_TRACE("Unable to write file: %s. %s", path.c_str(), QSF1_ErrorText(errno));
  } else {
    PATCH_LOG_TRACE("Writing out: %s", path.c_str());
  }
  bool started = true;
  QORMComponent* agent =
      QORMComponentRegistry::getInstance()->getInstalledComponent(kOSAgentProduct, kAgentComponent);
  if (agent == nullptr) {
    PATCH_LOG_TRACE("Could not get OSAgent from Registry");
  } else {
    started = agent->startInstance("", status);
    StatusRecord scratch;  // a failure is logged; the next run starts it again
    // The run record entry is dropped only after a successful start, so a failed start stays
    // recorded for the next run.
    if (started && _runRecord != nullptr) _runRecord->forgetStopped(kOSAgentProduct, &scratch);
  }
  PATCH_LOG_TRACE("PatchProcessor::startOSAgentIfNeeded = %d", started ? 1 : 0);
  return started;
}

// Fills _stoppedInstances with the instances stopDependents would stop, choosing products the same
// way, but stops nothing and writes no run record. `status` is unused and the result is always
// true.
bool PatchProcessor::buildDependentsList(StatusRecord*) {
  PATCH_LOG_TRACE("PatchProcessor::buildDependentsList %s", "entry");
  if (!dependentsInScope()) {
    PATCH_LOG_TRACE("This patch is not target for a qvma or qbnx, no dependents will be stopped");
    return true;
  }
  std::vector<std::string> list = dependentsList();
  if (list.front() == kAllDependents) {
    QORMComponentRegistry::ComponentList* components =
        QORMComponentRegistry::getInstance()->getComponents();
    if (components == nullptr) return true;
    for (const auto& component : *components) {
      const std::string& code = component->getProductCode();
      if (component->getType() != kAgentComponent) {
        PATCH_LOG_TRACE(
            "Non-stoppable component, will not be added to the list of agents to be stopped: %s",
            component->getDescription().c_str());
        continue;
      }
      std::vector<std::string> running = component->getRunningInstances();
      for (const std::string& instance : running) {
        PATCH_LOG_TRACE("Found active instance %s for product: %s.", instance.c_str(),
                        code.c_str());
      }
      if (!running.empty()) _stoppedInstances[code] = running;
    }
  } else {
    for (const std::string& code : list) {
      QORMComponent* product = findInstalledProduct(code);
      if (product == nullptr) continue;
      std::vector<std::string> running = product->getRunningInstances();
      if (!running.empty()) _stoppedInstances[code] = running;
    }
  }
  return true;
}

// Prints what stopDependents would stop, as gathered by buildDependentsList, and always returns
// true.
bool PatchProcessor::printDependentsList(StatusRecord* status) {
  buildDependentsList(status);
  if (_stoppedInstances.empty()) {
    printf("%s\n\n", formatMessage("PP_NO_RUNNING_INST").c_str());
    return true;
  }
  printf("%s\n", formatMessage("PP_LIST_AGENT_INST").c_str());
  for (const auto& [code, instances] : _stoppedInstances) {
    QORMComponent* product = findInstalledProduct(code);
    // A code with no installed product is left out of the listing.
    if (product == nullptr) continue;
    for (const std::string& instance : instances) {
      // An empty instance name prints only the product description.
      if (instance.empty()) {
        printf("    %s\n", product->getDescription().c_str());
      } else {
        printf("    %s instance of %s\n", instance.c_str(), product->getDescription().c_str());
      }
    }
  }
  printf("\n");
  return true;
}

// Logs and prints a message for each affected agent component that has no running instance,
// choosing products as stopDependents does. Non-agent components are collected too and filtered
// out in the loop below.
void PatchProcessor::sayAgentsNotRunning() const {
  if (!dependentsInScope()) return;
  std::vector<QORMComponent*> affected;
  std::vector<std::string> list = dependentsList();
  if (list.front() == kAllDependents) {
    QORMComponentRegistry::ComponentList* components =
        QORMComponentRegistry::getInstance()->getComponents();
    if (components != nullptr) {
      for (const auto& component : *components) affected.push_back(component.get());
    }
  } else {
    for (const std::string& code : list) {
      if (QORMComponent* product = findInstalledProduct(code)) affected.push_back(product);
    }
  }
  for (QORMComponent* product : affected) {
    if (product->getType() != kAgentComponent || !product->getRunningInstances().empty()) continue;
    const std::string text = formatMessage("PP_AGENT_NOT_RUNNING",
                                           product->getDescription().c_str(),
                                           product->getProductCode().c_str());
    PATCH_LOG_INFO("%s", text.c_str());
    printf("%s\n", text.c_str());
  }
}
