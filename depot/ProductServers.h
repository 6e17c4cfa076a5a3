// The two COM servers of the test-management product, as depotcli uses
// them: the project administration server and the test-management server.
// Methods return HRESULTs; results come back through the last argument.
// Objects handed back carry one reference for the caller.
#pragma once

#include <cstdint>
#include <string>

#include "com_base.h"

namespace depot {

constexpr char kAdminServerProgId[] = "SorvaneAdminServer.ZvServer";
constexpr char kTestServerProgId[] = "ZkrServer.ZkrServer";

// A project of the administration server's collection.
struct IZvProject : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x10, 0x01}};
  virtual HRESULT get_Name(std::string* name) = 0;
};

// The projects known to the administration server. Items count from 1; an
// item is not always a project (ask it for IZvProject).
struct IZvProjects : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x10, 0x02}};
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_Item(int32_t index, IUnknown** item) = 0;
};

// The project administration server.
struct IZvServer : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x10, 0x03}};
  // The collection may be handed back as null.
  virtual HRESULT get_Projects(IZvProjects** projects) = 0;
  // Hands back the new project, or null when none was made.
  virtual HRESULT CreateProject(const std::string& name, const std::string& path, int32_t option1,
                                const std::string& text1, int32_t option2, int32_t option3,
                                const std::string& text2, IZvProject** project) = 0;
};

// A script of a project, existing or new.
struct IZkrScript : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x20, 0x01}};
  virtual HRESULT get_Name(std::string* name) = 0;
  virtual HRESULT put_Name(const std::string& name) = 0;
  virtual HRESULT get_Type(int32_t* type) = 0;
  virtual HRESULT put_Type(int32_t type) = 0;
  // Adding a new script: Save with its name, then Close ends the addition.
  virtual HRESULT Save(const std::string& name) = 0;
  virtual HRESULT Close() = 0;
};

// The scripts of the project logged into. Items count from 1.
struct IZkrScripts : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x20, 0x02}};
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_Item(int32_t index, IUnknown** item) = 0;
};

struct IZkrScriptService : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x20, 0x03}};
  // The collection may be handed back as null.
  virtual HRESULT get_Scripts(IZkrScripts** scripts) = 0;
  // Hands back a new script, or null.
  virtual HRESULT NewScript(IZkrScript** script) = 0;
  virtual HRESULT DeleteScript(const std::string& name) = 0;
};

// The test-management server.
struct IZkrServer : IUnknown {
  static constexpr IID kIid = {0x3C5E8A01, 0x7B21, 0x4D0E,
                               {0x9F, 0x11, 0x52, 0x6A, 0x0B, 0x4C, 0x20, 0x04}};
  // `result` is 0 when the datastore was made.
  virtual HRESULT CreateTestDatastore(const std::string& datastorePath,
                                      const std::string& usersPath,
                                      const std::string& projectFile,
                                      const std::string& projectName, const std::string& text1,
                                      int32_t option1, const std::string& text2,
                                      const std::string& kind, const std::string& text3,
                                      const std::string& text4, const std::string& text5,
                                      const std::string& text6, int32_t* result) = 0;
  // `result` is 0 when the login was accepted.
  virtual HRESULT Login(int32_t mode, const std::string& projectFile, const std::string& user,
                        const std::string& password, int32_t option, int32_t* result) = 0;
  // The service may be handed back as null.
  virtual HRESULT get_ScriptService(IZkrScriptService** service) = 0;
  virtual HRESULT Close() = 0;
};

}  // namespace depot
