// One installed component of the product family: its product code, name,
// type and installed version, and the agent instances that run, which it
// starts and stops through the installer's batch tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "patch/StatusRecord.h"
#include "patch/Version.h"

// Component types, as the registry derives them from a version file's id.
enum ComponentType : int {
  kAgentComponent = 0,
  kHubServerComponent = 1,
  kPortalServerComponent = 2,
  kPortalClientComponent = 3,
  kCliComponent = 4,
};

class QORMComponent {
 public:
  // A two-letter code gets kProductCodePrefix in front; the code is kept in
  // lower case. Agents (type 0), the hub server and the portal server read
  // their running instances from `pvlistOutput` at once.
  QORMComponent(const std::string& home, const std::string& productCode,
                const std::string& description, const std::string& vrmf, const std::string& arch,
                const std::vector<std::string>& instances, int type,
                const std::string& pvlistOutput);
  // Copies every field but the running instances and the listing, which
  // start empty.
  QORMComponent(const QORMComponent& other);
  QORMComponent& operator=(const QORMComponent&) = delete;
  virtual ~QORMComponent();

  // Runs "yuzcli -startagent -a<code> [-i<instance>]". Exit code 0 adds the
  // instance to the running list (once) and gives true. Otherwise, with a
  // status record, 13 (ERROR_START_INST) for a named instance other than
  // "Primary", else 12 (ERROR_START_AGENT).
  virtual bool startInstance(const std::string& instance, StatusRecord* status);
  // The same with "-stopagent": 0 removes the instance from the list;
  // failures give 15 (ERROR_STOP_INST) or 14 (ERROR_STOP_AGENT).
  virtual bool stopInstance(const std::string& instance, StatusRecord* status);
  // Fills the running instances from the listing of "YuzPvlist -r": after
  // six heading lines, every line holding "..Running" whose second word is
  // the code without its first letter in upper case ("JZ" for the portal
  // server) names an instance by the text after "..Running"; hub and
  // portal server instances have empty names. Duplicates stay.
  virtual void initialize();

  const std::string& getProductCode() const { return _productCode; }
  const std::string& getDescription() const { return _description; }
  const std::string& getArch() const { return _arch; }
  int getType() const { return _type; }
  const Version& getVersion() const { return *_version; }
  std::vector<std::string> getRunningInstances() const { return _runningInstances; }
  std::vector<std::string> getInstances() const { return _instances; }

 private:
  // The code the batch tool and the listing know this product by.
  std::string toolProductCode() const;
  std::vector<std::string> batchCommand(const char* action, const std::string& instance) const;

  std::string _home;
  std::string _productCode;
  std::string _description;
  std::string _arch;
  int _type;
  std::unique_ptr<Version> _version;
  std::vector<std::string> _runningInstances;
  std::vector<std::string> _instances;
  std::string _pvlistOutput;
};
