// The fake project administration server and its project collection.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "FakeProduct.h"
#include "ProductServers.h"
#include "com_ptr.h"

namespace fakedepot {

namespace {

using depot::IZvProject;
using depot::IZvProjects;
using depot::IZvServer;

// Both failure kinds become E_FAIL here. Calls that hand back neither an object nor a result code
// use this. Without a FAKEDEPOT_FAIL entry the result is S_OK.
HRESULT failed(const char* cls, const char* op) {
  return failureOf(cls, op) != Failure::kNone ? E_FAIL : S_OK;
}

// Holds only the name it was made with. Each catalogue lookup and each successful CreateProject
// builds a new one.
class Project : public com::Object<IZvProject> {
 public:
  explicit Project(std::string name) : _name(std::move(name)) {}
  HRESULT get_Name(std::string* name) override {
    // The log line carries the name even when the call then fails or the pointer is null.
    logCall("ZvProject.Name() = " + quoteText(_name));
    if (HRESULT hr = failed("ZvProject", "Name"); FAILED(hr)) return hr;
    if (!name) return E_POINTER;
    *name = _name;
    return S_OK;
  }

 private:
  std::string _name;
};

// A catalogue item that is not a project.
class Folder : public com::Object<IUnknown> {};

// One catalogue line: `project` is true for a "project" line and false for a "folder" line.
struct Entry {
  bool project;
  std::string name;
};

class Projects : public com::Object<IZvProjects> {
 public:
  explicit Projects(std::vector<Entry> entries) : _entries(std::move(entries)) {}
  HRESULT get_Count(int32_t* count) override {
    logCall("ZvProjects.Count() = " + std::to_string(_entries.size()));
    if (HRESULT hr = failed("ZvProjects", "Count"); FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(_entries.size());
    return S_OK;
  }
  // Indexes from 1, so for three entries only 1 to 3 are valid and 0 or 4 give E_INVALIDARG. *item
  // is cleared first, so every failure leaves it null. Each call builds a new Project, or a bare
  // Folder for a folder entry, and adds the one reference handed out.
  HRESULT get_Item(int32_t index, IUnknown** item) override {
    logCall("ZvProjects.Item(" + std::to_string(index) + ")");
    if (!item) return E_POINTER;
    *item = nullptr;
    if (HRESULT hr = failed("ZvProjects", "Item"); FAILED(hr)) return hr;
    if (index < 1 || index > static_cast<int32_t>(_entries.size())) return E_INVALIDARG;
    const Entry& entry = _entries[index - 1];
    IUnknown* made = entry.project ? static_cast<IUnknown*>(new Project(entry.name))
                                   : static_cast<IUnknown*>(new Folder);
    made->AddRef();
    *item = made;
    return S_OK;
  }

 private:
  std::vector<Entry> _entries;
};

// Reads the file anew on every call, so a project added since shows up in the next collection. A
// missing file gives an empty list and lines of another kind are skipped. The path after the name
// is ignored because the second getline stops at its tab.
std::vector<Entry> readCatalogue() {
  std::vector<Entry> entries;
  std::ifstream in(catalogueFile());
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string kind, name;
    std::getline(fields, kind, '\t');
    std::getline(fields, name, '\t');
    if (kind == "project" || kind == "folder") entries.push_back({kind == "project", name});
  }
  return entries;
}

class AdminServer : public com::Object<IZvServer> {
 public:
  ~AdminServer() override { logCall("ZvServer.release()"); }

  HRESULT get_Projects(IZvProjects** projects) override {
    logCall("ZvServer.Projects()");
    if (!projects) return E_POINTER;
    *projects = nullptr;
    Failure failure = failureOf("ZvServer", "Projects");
    if (failure == Failure::kThrow) return E_FAIL;
    // A soft failure returns S_OK with a null collection, while a throw failure gives E_FAIL.
    if (failure == Failure::kSoft) return S_OK;
    IZvProjects* made = new Projects(readCatalogue());
    made->AddRef();
    *projects = made;
    return S_OK;
  }

  HRESULT CreateProject(const std::string& name, const std::string& path, int32_t option1,
                        const std::string& text1, int32_t option2, int32_t option3,
                        const std::string& text2, IZvProject** project) override {
    // The option and text arguments are only logged. For example, name "demo" with path "/tmp/p"
    // writes /tmp/p/demo.qpj and then appends "project\tdemo\t/tmp/p" to the catalogue.
    logCall("ZvServer.CreateProject(" + quoteText(name) + ", " + quoteText(path) + ", " +
            std::to_string(option1) + ", " + quoteText(text1) + ", " + std::to_string(option2) +
            ", " + std::to_string(option3) + ", " + quoteText(text2) + ")");
    if (!project) return E_POINTER;
    *project = nullptr;
    Failure failure = failureOf("ZvServer", "CreateProject");
    if (failure == Failure::kThrow) return E_FAIL;
    // A name that is no plain file name makes no project.
    if (failure == Failure::kSoft || name.empty() || name.find('/') != std::string::npos ||
        name == "." || name == ".." || path.empty()) {
      // Rejected names and soft failures still return S_OK, but with a null project.
      return S_OK;
    }
    std::error_code error;
    // A creation error is ignored. If the folder is missing, the .qpj write below fails and the
    // call returns S_OK with no project.
    std::filesystem::create_directories(path, error);
    std::ofstream file(path + "/" + name + ".qpj");
    file << "project " << name << "\n";
    // Returning here leaves the catalogue unchanged, so no catalogue line is written for a project
    // file that could not be made.
    if (!file) return S_OK;
    std::ofstream catalogue(catalogueFile(), std::ios::app);
    catalogue << "project\t" << name << "\t" << path << "\n";
    // If the append fails, the .qpj file stays but no project is returned.
    if (!catalogue) return S_OK;
    IZvProject* made = new Project(name);
    made->AddRef();
    *project = made;
    return S_OK;
  }
};

}  // namespace

// Returned without AddRef; ComCreateObject adds the reference it hands out.
IUnknown* newAdminServer() { return new AdminServer; }

}  // namespace fakedepot
