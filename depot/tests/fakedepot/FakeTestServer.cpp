// The fake test-management server: datastores, login and the script service.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "FakeProduct.h"
#include "ProductServers.h"
#include "com_ptr.h"

namespace fakedepot {

namespace {

using depot::IZkrScript;
using depot::IZkrScripts;
using depot::IZkrScriptService;
using depot::IZkrServer;

// Both failure kinds become E_FAIL here, for calls that hand back neither an object nor a result
// code.
HRESULT failed(const char* cls, const char* op) {
  return failureOf(cls, op) != Failure::kNone ? E_FAIL : S_OK;
}

// One "type<TAB>name" line of a scripts file.
struct ScriptLine {
  int32_t type;
  std::string name;
};

// A missing file gives an empty list, and lines without a tab are skipped. The type comes from
// atoi, so a non-numeric prefix gives 0. The name is everything after the first tab: "3\tlogin\tx"
// gives type 3 and name "login\tx".
std::vector<ScriptLine> readScripts(const std::string& file) {
  std::vector<ScriptLine> scripts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    scripts.push_back({static_cast<int32_t>(atoi(line.substr(0, tab).c_str())),
                       line.substr(tab + 1)});
  }
  return scripts;
}

// Rewrites the whole file from the list, creating it if absent. Returns false when opening or any
// write failed.
bool writeScripts(const std::string& file, const std::vector<ScriptLine>& scripts) {
  std::ofstream out(file, std::ios::trunc);
  for (const auto& s : scripts) out << s.type << "\t" << s.name << "\n";
  return static_cast<bool>(out);
}

// An existing script (read only), or a new one that Close appends to the
// scripts file.
class Script : public com::Object<IZkrScript> {
 public:
  // An existing script from a listing. _file stays empty, so the setters, Save and Close refuse
  // with E_FAIL.
  Script(std::string name, int32_t type) : _name(std::move(name)), _type(type) {}
  // A new script bound to a scripts file, starting with an empty name and type 0.
  explicit Script(std::string file) : _file(std::move(file)) {}

  HRESULT get_Name(std::string* name) override {
    logCall("ZkrScript.Name() = " + quoteText(_name));
    if (HRESULT hr = failed("ZkrScript", "Name"); FAILED(hr)) return hr;
    if (!name) return E_POINTER;
    *name = _name;
    return S_OK;
  }
  HRESULT put_Name(const std::string& name) override {
    logCall("ZkrScript.put_Name(" + quoteText(name) + ")");
    if (HRESULT hr = failed("ZkrScript", "put_Name"); FAILED(hr)) return hr;
    // Only a new script that is not yet closed takes a name.
    if (_file.empty()) return E_FAIL;
    _name = name;
    return S_OK;
  }
  HRESULT get_Type(int32_t* type) override {
    logCall("ZkrScript.Type() = " + std::to_string(_type));
    if (HRESULT hr = failed("ZkrScript", "Type"); FAILED(hr)) return hr;
    if (!type) return E_POINTER;
    *type = _type;
    return S_OK;
  }
  HRESULT put_Type(int32_t type) override {
    logCall("ZkrScript.put_Type(" + std::to_string(type) + ")");
    if (HRESULT hr = failed("ZkrScript", "put_Type"); FAILED(hr)) return hr;
    if (_file.empty()) return E_FAIL;
    _type = type;
    return S_OK;
  }
  // Only marks the script saved; the name argument is logged but not stored. Close requires this
  // call first.
  HRESULT Save(const std::string& name) override {
    logCall("ZkrScript.Save(" + quoteText(name) + ")");
    if (HRESULT hr = failed("ZkrScript", "Save"); FAILED(hr)) return hr;
    if (_file.empty()) return E_FAIL;
    _saved = true;
    return S_OK;
  }
  HRESULT Close() override {
    logCall("ZkrScript.Close()");
    if (HRESULT hr = failed("ZkrScript", "Close"); FAILED(hr)) return hr;
    // Fails unless Save came first. The append reads the file, adds one line and rewrites it all.
    if (_file.empty() || !_saved) return E_FAIL;
    std::vector<ScriptLine> scripts = readScripts(_file);
    scripts.push_back({_type, _name});
    if (!writeScripts(_file, scripts)) return E_FAIL;
    // Clearing the path makes the script read only, so a second Close fails instead of adding the
    // line twice.
    _file.clear();
    return S_OK;
  }

 private:
  // Path of the scripts file; empty for a listed or already closed script.
  std::string _file;
  std::string _name;
  int32_t _type = 0;
  bool _saved = false;
};

class Scripts : public com::Object<IZkrScripts> {
 public:
  // Holds the list read when the service built it, so later file changes do not appear here.
  explicit Scripts(std::vector<ScriptLine> scripts) : _scripts(std::move(scripts)) {}
  HRESULT get_Count(int32_t* count) override {
    logCall("ZkrScripts.Count() = " + std::to_string(_scripts.size()));
    if (HRESULT hr = failed("ZkrScripts", "Count"); FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(_scripts.size());
    return S_OK;
  }
  // Indexes from 1, like the project collection. Each call makes a new read-only Script from this
  // snapshot.
  HRESULT get_Item(int32_t index, IUnknown** item) override {
    logCall("ZkrScripts.Item(" + std::to_string(index) + ")");
    if (!item) return E_POINTER;
    *item = nullptr;
    if (HRESULT hr = failed("ZkrScripts", "Item"); FAILED(hr)) return hr;
    if (index < 1 || index > static_cast<int32_t>(_scripts.size())) return E_INVALIDARG;
    IZkrScript* made = new Script(_scripts[index - 1].name, _scripts[index - 1].type);
    made->AddRef();
    *item = made;
    return S_OK;
  }

 private:
  std::vector<ScriptLine> _scripts;
};

// Works on one scripts file, whose path TestServer derives from the logged-in project.
class ScriptService : public com::Object<IZkrScriptService> {
 public:
  explicit ScriptService(std::string file) : _file(std::move(file)) {}

  // Reads the file on every call. A soft failure gives S_OK with a null collection.
  HRESULT get_Scripts(IZkrScripts** scripts) override {
    logCall("ZkrScriptService.Scripts()");
    if (!scripts) return E_POINTER;
    *scripts = nullptr;
    Failure failure = failureOf("ZkrScriptService", "Scripts");
    if (failure == Failure::kThrow) return E_FAIL;
    if (failure == Failure::kSoft) return S_OK;
    IZkrScripts* made = new Scripts(readScripts(_file));
    made->AddRef();
    *scripts = made;
    return S_OK;
  }
  // The new script writes nothing to the file until Save and then Close.
  HRESULT NewScript(IZkrScript** script) override {
    logCall("ZkrScriptService.NewScript()");
    if (!script) return E_POINTER;
    *script = nullptr;
    Failure failure = failureOf("ZkrScriptService", "NewScript");
    if (failure == Failure::kThrow) return E_FAIL;
    if (failure == Failure::kSoft) return S_OK;
    IZkrScript* made = new Script(_file);
    made->AddRef();
    *script = made;
    return S_OK;
  }
  // Removes every line whose name equals `name` exactly. When none matches, the file is still
  // rewritten and the call returns S_OK; a missing file is created empty.
  HRESULT DeleteScript(const std::string& name) override {
    logCall("ZkrScriptService.DeleteScript(" + quoteText(name) + ")");
    if (HRESULT hr = failed("ZkrScriptService", "DeleteScript"); FAILED(hr)) return hr;
    std::vector<ScriptLine> kept;
    for (const auto& s : readScripts(_file)) {
      if (s.name != name) kept.push_back(s);
    }
    return writeScripts(_file, kept) ? S_OK : E_FAIL;
  }

 private:
  std::string _file;
};

// Whether `text` appears in this process's argument list.
bool inProcessArguments(const std::string& text) {
  // /proc/self/cmdline holds the arguments separated by NUL bytes. The search covers the whole
  // text, so a match inside any argument counts. An unreadable file gives no match.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return arguments.find(text) != std::string::npos;
}

class TestServer : public com::Object<IZkrServer> {
 public:
  ~TestServer() override { logCall("ZkrServer.release()"); }

  // Only the datastore path, users path and project file affect the outcome; the other arguments
  // are only logged.
  HRESULT CreateTestDatastore(const std::string& datastorePath, const std::string& usersPath,
                              const std::string& projectFile, const std::string& projectName,
                              const std::string& text1, int32_t option1,
                              const std::string& text2, const std::string& kind,
                              const std::string& text3, const std::string& text4,
                              const std::string& text5, const std::string& text6,
                              int32_t* result) override {
    logCall("ZkrServer.CreateTestDatastore(" + quoteText(datastorePath) + ", " + quoteText(usersPath) +
            ", " + quoteText(projectFile) + ", " + quoteText(projectName) + ", " + quoteText(text1) +
            ", " + std::to_string(option1) + ", " + quoteText(text2) + ", " + quoteText(kind) + ", " +
            quoteText(text3) + ", " + quoteText(text4) + ", " + quoteText(text5) + ", " + quoteText(text6) +
            ")");
    if (!result) return E_POINTER;
    Failure failure = failureOf("ZkrServer", "CreateTestDatastore");
    if (failure == Failure::kThrow) return E_FAIL;
    std::error_code first, second;
    // create_directories returns false when the folder already exists. So result 0 needs an
    // existing project file and two newly created folders. Otherwise, or on a soft failure, result
    // is 7 with S_OK.
    bool made = failure == Failure::kNone && std::filesystem::exists(projectFile) &&
                std::filesystem::create_directories(datastorePath, first) &&
                std::filesystem::create_directories(usersPath, second);
    *result = made ? 0 : 7;
    return S_OK;
  }

  HRESULT Login(int32_t mode, const std::string& projectFile, const std::string& user,
                const std::string& password, int32_t option, int32_t* result) override {
    // The password appears in the log only as its length.
    logCall("ZkrServer.Login(" + std::to_string(mode) + ", " + quoteText(projectFile) + ", " +
            quoteText(user) + ", password of " + std::to_string(password.size()) + " characters, " +
            std::to_string(option) + ")");
    // A second log line records whether the password text also appears among the process
    // arguments.
    if (!password.empty()) {
      logCall(std::string("ZkrServer.Login password in the process arguments: ") +
              (inProcessArguments(password) ? "yes" : "no"));
    }
    if (!result) return E_POINTER;
    Failure failure = failureOf("ZkrServer", "Login");
    if (failure == Failure::kThrow) return E_FAIL;
    // Accepted only when no failure is set and the project file is an existing regular file;
    // result is 1 otherwise.
    bool accepted = failure == Failure::kNone && std::filesystem::is_regular_file(projectFile);
    *result = accepted ? 0 : 1;
    // A rejected login keeps the project of an earlier accepted one.
    if (accepted) _projectFile = projectFile;
    return S_OK;
  }

  HRESULT get_ScriptService(IZkrScriptService** service) override {
    logCall("ZkrServer.ScriptService()");
    if (!service) return E_POINTER;
    *service = nullptr;
    Failure failure = failureOf("ZkrServer", "ScriptService");
    if (failure == Failure::kThrow) return E_FAIL;
    // Only a session that logged in has a script service.
    if (failure == Failure::kSoft || _projectFile.empty()) return S_OK;
    // A trailing ".qpj" is replaced by ".scripts": "/p/demo.qpj" and "/p/demo" both give
    // "/p/demo.scripts".
    std::string file = _projectFile;
    const std::string suffix = ".qpj";
    if (file.size() >= suffix.size() && file.compare(file.size() - 4, 4, suffix) == 0) {
      file.resize(file.size() - 4);
    }
    // Each call makes a new service on the same file.
    IZkrScriptService* made = new ScriptService(file + ".scripts");
    made->AddRef();
    *service = made;
    return S_OK;
  }

  // Does not end the session: _projectFile stays set, so ScriptService still hands out a service
  // after Close.
  HRESULT Close() override {
    logCall("ZkrServer.Close()");
    return failed("ZkrServer", "Close");
  }

 private:
  // Set by the last accepted Login. While it is empty, ScriptService hands out no service.
  std::string _projectFile;
};

}  // namespace

// Returned without AddRef, like the admin server.
IUnknown* newTestServer() { return new TestServer; }

}  // namespace fakedepot
