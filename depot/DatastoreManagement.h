// One command's hold on the test-management product: the administration
// server, the project it created and the test-management server. Every COM
// failure inside an operation is caught there. Once the instance is marked
// failed (a failed initialize, or after release) every operation returns at
// once: -1, nonzero for projectExists, 0 for release. One thread only.
#pragma once

#include <string>

#include "ProductServers.h"
#include "com_ptr.h"

namespace depot {

class DatastoreManagement {
 public:
  DatastoreManagement() = default;
  ~DatastoreManagement();
  DatastoreManagement(const DatastoreManagement&) = delete;
  DatastoreManagement& operator=(const DatastoreManagement&) = delete;

  // Keeps both texts, initialises COM and creates both servers. 0, or 1
  // when the instance is marked failed.
  [[nodiscard]] int initialize(const std::string& projectName, const std::string& projectPath);
  // 0 when a project of that name is in the administration server's
  // collection; nonzero otherwise or on any failure.
  [[nodiscard]] int projectExists(const std::string& name);
  [[nodiscard]] int createProject();
  [[nodiscard]] int createDatastore();
  [[nodiscard]] int login(const std::string& userName, const std::string& password);
  // 0 when a script of that name and type exists or was added.
  [[nodiscard]] int addScript(const std::string& scriptName, int scriptType);
  [[nodiscard]] int deleteScript(const std::string& scriptName);
  // Releases the administration server, closes and releases the
  // test-management server, and marks the instance failed.
  int release();

  // <project path>/<project name>.qpj
  std::string projectFile() const;

 private:
  com::Ptr<IZvServer> _adminServer;
  com::Ptr<IZvProject> _project;
  com::Ptr<IZkrServer> _testServer;
  std::string _projectName;
  std::string _projectPath;
  int _failed = 0;
  bool _comInitialized = false;
};

}  // namespace depot
