/*
 * Wraps the product's two COM servers for one command. initialize starts COM and creates the
 * administration and test-management servers. The other operations then query projects, create a
 * project and its datastore, log in, and add or delete scripts. Each operation turns a thrown
 * com::ComError into its failure value, so no COM error leaves a method. All of them share the
 * _failed flag: initialize must come first, and release closes the test server and sets the flag,
 * so later calls return at once.
 */
#include "DatastoreManagement.h"

namespace depot {

namespace {

constexpr int kLoginMode = 1;
constexpr char kDatastoreKind[] = "ACCESS";

}  // namespace

// The server and project references are released before CoUninitialize, and COM is uninitialised
// only when initialize had started it, which keeps the calls balanced.
DatastoreManagement::~DatastoreManagement() {
  _project.reset();
  _testServer.reset();
  _adminServer.reset();
  if (_comInitialized) CoUninitialize();
}

std::string DatastoreManagement::projectFile() const {
  return _projectPath + "/" + _projectName + ".qpj";
}

int DatastoreManagement::initialize(const std::string& projectName,
                                    const std::string& projectPath) {
  _projectName = projectName;
  _projectPath = projectPath;
  _comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // The || chain stops at the first failure: with COM not started neither server is tried, and a
  // failed administration server leaves the test server unmade.
  if (!_comInitialized || FAILED(_adminServer.createInstance(kAdminServerProgId, CLSCTX_ALL)) ||
      FAILED(_testServer.createInstance(kTestServerProgId, CLSCTX_ALL))) {
    _failed = 1;
  }
  return _failed;
}

int DatastoreManagement::projectExists(const std::string& name) {
  if (_failed) return 1;
  try {
    com::Ptr<IZvProjects> projects;
    com::check(_adminServer->get_Projects(projects.put()));
    if (!projects) return 1;
    int32_t count = 0;
    com::check(projects->get_Count(&count));
    // Items count from 1, so the loop runs from 1 to count inclusive; an empty collection (count
    // 0) falls straight through to the nonzero return.
    for (int32_t i = 1; i <= count; ++i) {
      com::Ptr<IUnknown> item;
      com::check(projects->get_Item(i, item.put()));
      com::Ptr<IZvProject> project;
      // An item that is not a project is skipped rather than failing the whole search.
      if (FAILED(project.queryFrom(item))) continue;
      std::string itemName;
      com::check(project->get_Name(&itemName));
      if (itemName == name) return 0;
    }
    return 1;
  } catch (const com::ComError&) {
    return 1;
  }
}

int DatastoreManagement::createProject() {
  if (_failed) return -1;
  try {
    // The new project is kept in _project until the destructor, and a null one counts as failure
    // even when the call itself succeeded.
    com::check(_adminServer->CreateProject(_projectName, _projectPath, 0, "", 0, 0, "",
                                           _project.put()));
    return _project ? 0 : -1;
  } catch (const com::ComError&) {
    return -1;
  }
}

int DatastoreManagement::createDatastore() {
  if (_failed) return -1;
  try {
    int32_t result = -1;
    // Both folders sit under the project path: "/projects" gives "/projects/TestDataStore" and
    // "/projects/TestUsersAndGroups", beside the .qpj file.
    com::check(_testServer->CreateTestDatastore(
        _projectPath + "/TestDataStore", _projectPath + "/TestUsersAndGroups", projectFile(),
        _projectName, "", 0, "", kDatastoreKind, "", "", "", "", &result));
    return result == 0 ? 0 : -1;
  } catch (const com::ComError&) {
    return -1;
  }
}

int DatastoreManagement::login(const std::string& userName, const std::string& password) {
  if (_failed) return -1;
  try {
    int32_t result = -1;
    com::check(_testServer->Login(kLoginMode, projectFile(), userName, password, 0, &result));
    return result == 0 ? 0 : -1;
  } catch (const com::ComError&) {
    return -1;
  }
}

int DatastoreManagement::addScript(const std::string& scriptName, int scriptType) {
  if (_failed) return -1;
  try {
    com::Ptr<IZkrScriptService> service;
    com::check(_testServer->get_ScriptService(service.put()));
    if (!service) return -1;
    com::Ptr<IZkrScripts> scripts;
    com::check(service->get_Scripts(scripts.put()));
    if (scripts) {
      int32_t count = 0;
      com::check(scripts->get_Count(&count));
      // An existing script counts only when both name and type match; the same name with another
      // type goes on to make a new script.
      for (int32_t i = 1; i <= count; ++i) {
        com::Ptr<IUnknown> item;
        com::check(scripts->get_Item(i, item.put()));
        com::Ptr<IZkrScript> script;
        if (FAILED(script.queryFrom(item))) continue;
        std::string name;
        com::check(script->get_Name(&name));
        int32_t type = 0;
        com::check(script->get_Type(&type));
        if (name == scriptName && type == scriptType) return 0;
      }
    }
    com::Ptr<IZkrScript> script;
    com::check(service->NewScript(script.put()));
    if (!script) return -1;
    com::check(script->put_Name(scriptName));
    // Only types 1 and 2 are set; the script is still added without one.
    bool typeKnown = scriptType == 1 || scriptType == 2;
    if (typeKnown) com::check(script->put_Type(scriptType));
    com::check(script->Save(scriptName));
    com::check(script->Close());
    return typeKnown ? 0 : -1;
  } catch (const com::ComError&) {
    return -1;
  }
}

int DatastoreManagement::deleteScript(const std::string& scriptName) {
  if (_failed) return -1;
  try {
    com::Ptr<IZkrScriptService> service;
    com::check(_testServer->get_ScriptService(service.put()));
    if (!service) return -1;
    com::check(service->DeleteScript(scriptName));
    return 0;
  } catch (const com::ComError&) {
    return -1;
  }
}

int DatastoreManagement::release() {
  // The flag is set before the calls. A second release, or one after a failed initialize,
  // therefore returns 0 at once, and a throwing Close still leaves the instance failed, with the
  // test server reference then going with the destructor.
  if (_failed) return 0;
  _failed = 1;
  try {
    _adminServer.reset();
    com::check(_testServer->Close());
    _testServer.reset();
    return 0;
  } catch (const com::ComError&) {
    return -1;
  }
}

}  // namespace depot
